#include "ui/settings/destination_path.h"

#include "ui/services/folder_paths.h"

#include <QDir>

namespace tavik::DestinationPath {

DestinationEntry parse(const QString& text, const QString& home)
{
    const QString path = FolderPaths::expandHome(text.trimmed(), home);
    if (path.isEmpty())
        return {};
    // Only "/..." counts: Qt would also take ":/..." (its resources) as absolute.
    if (!path.startsWith(QLatin1Char('/')))
        return { DestinationEntry::Kind::Invalid, QString() };
    return { DestinationEntry::Kind::Folder, QDir::cleanPath(path) };
}

} // namespace tavik::DestinationPath

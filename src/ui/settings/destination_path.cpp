#include "ui/settings/destination_path.h"

#include <QDir>

namespace tavik::DestinationPath {

DestinationEntry parse(const QString& text, const QString& home)
{
    QString path = text.trimmed();
    if (path.isEmpty())
        return {};
    if (path == QLatin1String("~"))
        path = home;
    else if (path.startsWith(QLatin1String("~/")))
        path = home + path.mid(1);
    // Only "/..." counts: Qt would also take ":/..." (its resources) as absolute.
    if (!path.startsWith(QLatin1Char('/')))
        return { DestinationEntry::Kind::Invalid, QString() };
    return { DestinationEntry::Kind::Folder, QDir::cleanPath(path) };
}

} // namespace tavik::DestinationPath

#include "app/state/output_folder.h"

#include "engine/plan/applier.h"
#include "engine/plan/output_check.h"

#include <QDir>
#include <QFileInfo>

namespace tavik::OutputFolder {

std::optional<QString> defaultFor(const QString& scannedFolder)
{
    const QString clean = QDir::cleanPath(scannedFolder);
    const QString parent = QFileInfo(clean).path();
    QString candidate = QDir::cleanPath(parent + QStringLiteral("/Organized"));
    if (clean == QLatin1String("/") || OutputCheck::overlaps(candidate, scannedFolder))
        return std::nullopt;
    return candidate;
}

std::optional<QString> prepare(const QString& folder)
{
    // The applier's own making and check, so the sentence is the one a run would give.
    return Applier::prepareOutputFolder(QDir::cleanPath(folder));
}

} // namespace tavik::OutputFolder

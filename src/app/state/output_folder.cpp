#include "app/state/output_folder.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>

namespace tavik::OutputFolder {
namespace {

// The absolute, normalised path with every existing prefix's links resolved.
QString resolved(const QString& path)
{
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(
        std::filesystem::absolute(std::filesystem::path(path.toStdString()), ec), ec);
    if (ec)
        return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return QDir::cleanPath(QString::fromStdString(p.string()));
}

bool inside(const QString& child, const QString& parent)
{
    if (parent == QLatin1String("/"))
        return true;
    return child.startsWith(parent + QLatin1Char('/'));
}

} // namespace

bool overlaps(const QString& a, const QString& b)
{
    const QString ra = resolved(a);
    const QString rb = resolved(b);
    return ra == rb || inside(ra, rb) || inside(rb, ra);
}

std::optional<QString> defaultFor(const QString& scannedFolder)
{
    const QString clean = QDir::cleanPath(scannedFolder);
    const QString parent = QFileInfo(clean).path();
    QString candidate = QDir::cleanPath(parent + QStringLiteral("/Organized"));
    if (clean == QLatin1String("/") || overlaps(candidate, scannedFolder))
        return std::nullopt;
    return candidate;
}

std::optional<QString> refusal(const QString& folder, const std::optional<QString>& ingested)
{
    // Resource paths (":/...") count as absolute for QDir; only a path from the root will do.
    if (!folder.startsWith(QLatin1Char('/')))
        return QStringLiteral("The destination must be an absolute folder path.");
    if (ingested && !ingested->isEmpty() && overlaps(folder, *ingested))
        return QStringLiteral("The destination must lie outside the ingested folder %1.").arg(*ingested);
    return std::nullopt;
}

} // namespace tavik::OutputFolder

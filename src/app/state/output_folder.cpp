#include "app/state/output_folder.h"

#include "engine/plan/applier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <unistd.h>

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

QString reasonOf(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

QString cannotCreate(const QString& folder, int error)
{
    return QStringLiteral("Tavik cannot create %1: %2").arg(folder, reasonOf(error));
}

// Folders only need write and search permission for new entries.
std::optional<int> writeError(const QString& folder)
{
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return errno;
    return std::nullopt;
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

std::optional<QString> creationProblem(const QString& folder)
{
    const QString clean = QDir::cleanPath(folder);
    const QFileInfo target(clean);
    if (target.exists()) {
        if (!target.isDir())
            return cannotCreate(clean, ENOTDIR);
        if (const auto error = writeError(clean))
            return QStringLiteral("Tavik cannot write to %1: %2").arg(clean, reasonOf(*error));
        return std::nullopt;
    }
    // The first part of the path that is there decides: a file stops every folder below it,
    // a folder must let new entries in.
    for (QString ancestor = target.path();; ancestor = QFileInfo(ancestor).path()) {
        const QFileInfo info(ancestor);
        if (info.exists()) {
            if (!info.isDir())
                return cannotCreate(clean, ENOTDIR);
            if (const auto error = writeError(ancestor))
                return cannotCreate(clean, *error);
            return std::nullopt;
        }
        if (ancestor == QLatin1String("/") || ancestor == QLatin1String("."))
            return cannotCreate(clean, ENOENT);
    }
}

std::optional<QString> prepare(const QString& folder)
{
    // The applier's own making and check, so the sentence is the one a run would give.
    return Applier::prepareOutputFolder(QDir::cleanPath(folder));
}

} // namespace tavik::OutputFolder

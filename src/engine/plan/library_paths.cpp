#include "engine/plan/library_paths.h"

#include "engine/plan/apply_util.h"
#include "model/errors.h"
#include "store/app_database.h"

#include <QFile>
#include <filesystem>

namespace tavik::applying {
namespace {

namespace fs = std::filesystem;

bool sameOrInside(const QByteArray& path, const QByteArray& folder)
{
    return path == folder || folder == "/" || path.startsWith(folder + '/');
}

} // namespace

QByteArray PathResolver::resolve(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash <= 0 ? QByteArray("/") : path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    auto it = m_folders.find(folder);
    if (it == m_folders.end())
        it = m_folders.insert(folder, canonicalFolder(folder));
    return *it == "/" ? "/" + name : *it + '/' + name;
}

QByteArray PathResolver::canonicalFolder(const QByteArray& folder)
{
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::path(folder.toStdString()), ec);
    if (ec)
        p = fs::path(folder.toStdString()).lexically_normal();
    QByteArray out = QByteArray::fromStdString(p.string());
    while (out.size() > 1 && out.endsWith('/'))
        out.chop(1);
    return out;
}

QSet<QByteArray> recordedPaths(AppDatabase& db)
{
    const QList<QString> paths = db.read([](Connection& c) {
                                       QList<QString> out;
                                       c.forEachRow(QStringLiteral("SELECT source_path FROM files\n"
                                                                   "UNION SELECT source_path FROM file_aliases"),
                                           {}, [&](const Row& row) {
                                               if (auto p = row.optionalText(u"source_path"))
                                                   out.append(*p);
                                               return true;
                                           });
                                       return out;
                                   }).result();
    PathResolver resolver;
    QSet<QByteArray> out;
    out.reserve(paths.size());
    for (const QString& p : paths)
        out.insert(resolver.resolve(native(p)));
    return out;
}

void refuseOverlappingRoot(const QString& root, const QSet<QByteArray>& recorded, const QStringList& scannedFolders)
{
    const QByteArray canonical = PathResolver::canonicalFolder(native(root));
    for (const QString& scanned : scannedFolders) {
        if (scanned.isEmpty())
            continue;
        if (sameOrInside(canonical, PathResolver::canonicalFolder(native(scanned))))
            throw AppError(kDomain, 1,
                QStringLiteral("The output folder %1 lies inside the scanned folder %2; "
                               "choose a folder outside the scanned folders")
                    .arg(root, scanned));
    }
    for (const QByteArray& p : recorded) {
        if (sameOrInside(p, canonical)) {
            throw AppError(kDomain, 1,
                QStringLiteral("The output folder %1 holds files of the library (such as %2); "
                               "choose a folder outside the scanned folders")
                    .arg(root, QFile::decodeName(p)));
        }
        const qsizetype slash = p.lastIndexOf('/');
        const QByteArray folder = slash <= 0 ? QByteArray("/") : p.left(slash);
        if (sameOrInside(canonical, folder))
            throw AppError(kDomain, 1,
                QStringLiteral("The output folder %1 lies inside a scanned folder (it holds %2); "
                               "choose a folder outside the scanned folders")
                    .arg(root, QFile::decodeName(p)));
    }
}

} // namespace tavik::applying

/*
 * Copies every source path the library records into a table of the scratch database, with each
 * folder resolved to its canonical form. This lets the output folder and the apply's writes be
 * checked against library files without holding every path in memory. PathResolver caches one
 * canonical form per folder, resolving the folder but keeping the file name as it is.
 * RecordedPaths fills the "recorded" table in a single transaction when it is built, then answers
 * exact, subtree and direct-child lookups through SQL. refuseOverlappingRoot combines the scanned
 * folders and these lookups and throws when the output folder overlaps the library.
 */
#include "engine/plan/library_paths.h"

#include "engine/plan/apply_util.h"
#include "model/errors.h"
#include "store/app_database.h"
#include "store/sqlite/connection.h"

#include <QFile>
#include <filesystem>

namespace tavik::applying {
namespace {

namespace fs = std::filesystem;

bool sameOrInside(const QByteArray& path, const QByteArray& folder)
{
    // "/" contains every path, and the appended "/" keeps "/a/bc" from counting as inside "/a/b".
    return path == folder || folder == "/" || path.startsWith(folder + '/');
}

} // namespace

QByteArray PathResolver::resolve(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    // Both "/x" and a bare "x" get the folder "/".
    const QByteArray folder = slash <= 0 ? QByteArray("/") : path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    auto it = m_folders.find(folder);
    // Each folder is canonicalized only once; later files in the same folder reuse the cached
    // result.
    if (it == m_folders.end())
        it = m_folders.insert(folder, canonicalFolder(folder));
    // The root case avoids a double slash: a file "x" in "/" gives "/x", not "//x".
    return *it == "/" ? "/" + name : *it + '/' + name;
}

QByteArray PathResolver::canonicalFolder(const QByteArray& folder)
{
    std::error_code ec;
    // weakly_canonical resolves links and ".." in the part that exists and normalizes the rest. On
    // an error, the path is only normalized lexically.
    fs::path p = fs::weakly_canonical(fs::path(folder.toStdString()), ec);
    if (ec)
        p = fs::path(folder.toStdString()).lexically_normal();
    QByteArray out = QByteArray::fromStdString(p.string());
    // Chopping trailing slashes makes "/a/" and "/a" compare equal, while the root stays "/".
    while (out.size() > 1 && out.endsWith('/'))
        out.chop(1);
    return out;
}

namespace {

const QString kSchema
    = QStringLiteral("DROP TABLE IF EXISTS recorded;\n"
                     "CREATE TABLE recorded(path BLOB PRIMARY KEY, folder BLOB NOT NULL) WITHOUT ROWID;\n"
                     "CREATE INDEX idx_recorded_folder ON recorded(folder)");
// OR IGNORE stores a path once, even when files and file_aliases both hold it or two spellings
// resolve to the same path.
const QString kInsert = QStringLiteral("INSERT OR IGNORE INTO recorded(path, folder) VALUES (?, ?)");
const QString kExact = QStringLiteral("SELECT path FROM recorded WHERE path = ?");
// ORDER BY with LIMIT 1 returns the smallest matching path, so the same example is reported on
// every call.
const QString kInRange = QStringLiteral("SELECT path FROM recorded WHERE path >= ? AND path < ? ORDER BY path LIMIT 1");
const QString kInFolder = QStringLiteral("SELECT path FROM recorded WHERE folder = ? LIMIT 1");

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

} // namespace

void RecordedPaths::createSchema(Connection& scratch)
{
    scratch.execute(kSchema);
}

RecordedPaths::RecordedPaths(Connection& scratch, AppDatabase& db)
    : m_scratch(scratch)
{
    createSchema(scratch);
    // waitForFinished blocks until the read is done, so the table is complete before the
    // constructor returns.
    db.read([&scratch](Connection& c) {
          PathResolver resolver;
          // All inserts share one transaction. On any exception it is rolled back and the
          // exception is rethrown.
          scratch.execute(QStringLiteral("BEGIN"));
          try {
              c.forEachRow(QStringLiteral("SELECT source_path FROM files\n"
                                          "UNION ALL SELECT source_path FROM file_aliases"),
                  {}, [&](const Row& row) {
                      // Rows with a null source_path are skipped.
                      if (auto p = row.optionalText(u"source_path")) {
                          const QByteArray resolved = resolver.resolve(native(*p));
                          scratch.execute(kInsert, { resolved, folderOf(resolved) });
                      }
                      return true;
                  });
          } catch (...) {
              scratch.rollback();
              throw;
          }
          scratch.execute(QStringLiteral("COMMIT"));
      }).waitForFinished();
}

bool RecordedPaths::contains(const QByteArray& path) const
{
    return m_scratch.fetchOne(kExact, { path }).has_value();
}

std::optional<QByteArray> RecordedPaths::firstInside(const QByteArray& folder) const
{
    // An exact hit comes first: the folder may itself be a recorded file.
    if (const auto row = m_scratch.fetchOne(kExact, { folder }))
        return row->blob(u"path");
    // Everything from "<folder>/" up to, not including, "<folder>0": the byte after "/".
    const QByteArray from = (folder == "/" ? QByteArray() : folder) + '/';
    QByteArray to = from;
    // Example: folder "/a" gives the range "/a/" up to "/a0", because '0' is the byte after '/',
    // and the range covers every path that starts with "/a/". For "/" the range runs from "/" to
    // "0".
    to.back() = '0';
    if (const auto row = m_scratch.fetchOne(kInRange, { from, to }))
        return row->blob(u"path");
    return std::nullopt;
}

std::optional<QByteArray> RecordedPaths::firstDirectlyIn(const QByteArray& folder) const
{
    if (const auto row = m_scratch.fetchOne(kInFolder, { folder }))
        return row->blob(u"path");
    return std::nullopt;
}

QList<std::pair<QString, SqlArgs>> RecordedPaths::repeatedStatements()
{
    return { { kInsert, { QByteArray("/a/b"), QByteArray("/a") } }, { kExact, { QByteArray("/a/b") } },
        { kInRange, { QByteArray("/a/"), QByteArray("/a0") } }, { kInFolder, { QByteArray("/a") } } };
}

QStringList recordedSourcesOf(AppDatabase& db, qint64 fileID)
{
    return db
        .read([fileID](Connection& c) {
            QStringList out;
            // The main path comes first, then the aliases, shortest first and in id order on ties.
            // This is the order in which sources are tried.
            c.forEachRow(QStringLiteral("SELECT source_path FROM files WHERE id = ?\n"
                                        "UNION ALL\n"
                                        "SELECT source_path FROM (SELECT source_path FROM file_aliases\n"
                                        "    WHERE file_id = ? ORDER BY length(source_path), id)"),
                { fileID, fileID }, [&](const Row& row) {
                    out.append(row.text(u"source_path"));
                    return true;
                });
            return out;
        })
        .result();
}

void refuseOverlappingRoot(const QString& root, const RecordedPaths& recorded, const QStringList& scannedFolders)
{
    // The root and each scanned folder are both canonicalized, so links or ".." cannot hide an
    // overlap.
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
    // Any recorded path at or below the root refuses it.
    if (const auto p = recorded.firstInside(canonical))
        throw AppError(kDomain, 1,
            QStringLiteral("The output folder %1 holds files of the library (such as %2); "
                           "choose a folder outside the scanned folders")
                .arg(root, QFile::decodeName(*p)));
    // The output folder, or a folder above it, holding a recorded file directly.
    for (QByteArray folder = canonical;; folder = folderOf(folder)) {
        if (const auto p = recorded.firstDirectlyIn(folder))
            throw AppError(kDomain, 1,
                QStringLiteral("The output folder %1 lies inside a scanned folder (it holds %2); "
                               "choose a folder outside the scanned folders")
                    .arg(root, QFile::decodeName(*p)));
        // folderOf("/") returns "/" again, so without this break the loop would never end.
        if (folder == "/")
            break;
    }
}

} // namespace tavik::applying

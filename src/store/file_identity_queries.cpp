// What a scan saw of each file: the folder it started from and the identity of every file
// it hashed, read back by whoever opens the file later.

#include "model/errors.h"
#include "store/app_database.h"
#include "store/statements.h"
#include "store/timestamp.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QThreadPool>
#include <memory>

namespace tavik {

namespace {

const QString kRootKey = QStringLiteral("root");
// Marks the run that stands for the folder of a file recorded before scanned folders were
// kept, found again by its path alone.
const QString kRecordedBeforeKey = QStringLiteral("recordedBefore");

std::optional<QString> rootOf(const std::optional<QString>& configJSON)
{
    if (!configJSON)
        return std::nullopt;
    const QJsonValue root = QJsonDocument::fromJson(configJSON->toUtf8()).object().value(kRootKey);
    if (!root.isString() || root.toString().isEmpty())
        return std::nullopt;
    return root.toString();
}

// Keeps what a file recorded before identities were kept was shown to be: its identity and
// the run of its root, the newest scanned folder holding it (`rootRun`) or else a run that
// stands for its own folder, one for each such folder.
void storeRooted(
    Connection& c, qint64 fileID, const QString& path, const SafeOpen::Rooted& rooted, std::optional<qint64> rootRun)
{
    qint64 run = rootRun.value_or(0);
    if (!rootRun) {
        const QString config = QString::fromUtf8(QJsonDocument(
            QJsonObject { { kRootKey, rooted.root },
                { kRecordedBeforeKey, true } }).toJson(QJsonDocument::Compact));
        c.forEachRow(QLatin1String(Statements::kScanRoots), {}, [&](const Row& r) {
            if (r.optionalText(u"config_json") != config)
                return true;
            run = r.optionalInt64(u"id").value_or(0);
            return false;
        });
        if (run == 0) {
            const QString now = Timestamp::now();
            c.execute(QStringLiteral("INSERT INTO runs(kind, started_at, finished_at, config_json, status)\n"
                                     "VALUES ('scan', ?, ?, ?, 'ok')"),
                { now, now, config });
            run = c.lastInsertRowId();
        }
    }
    const FileIdentity& id = rooted.identity;
    c.execute(QLatin1String(Statements::kRootRecordedBefore),
        { id.device, id.inode, id.sizeBytes, id.mtimeNS, run, fileID, path });
}

struct RecordRead {
    RecordedFile file;
    // Recorded before identities and scanned folders were kept.
    bool before = false;
    QString sha256;
    // The newest scanned folder whose path holds the file, and its run.
    std::optional<QString> root;
    qint64 rootRun = 0;
};

// A file recorded before identities were kept, as readers get it: rooted and stored back when
// it is shown to be the file recorded, refused when it is not.
RecordedFile rootBefore(RecordRead read, const std::weak_ptr<AppDatabase>& store, qint64 fileID)
{
    RecordedFile& file = read.file;
    try {
        const SafeOpen::Rooted rooted = SafeOpen::rootRecordedBefore(file.path, read.sha256, read.root);
        const std::optional<qint64> rootRun = read.root ? std::optional<qint64>(read.rootRun) : std::nullopt;
        if (const std::shared_ptr<AppDatabase> db = store.lock())
            db->write([=, path = file.path](Connection& c) {
                  storeRooted(c, fileID, path, rooted, rootRun);
              }).waitForFinished();
        file.scanRoot = rooted.root;
        file.identity = rooted.identity;
    } catch (const AppError& e) {
        // Not the file recorded: every reader says so. A file that cannot be read at all says
        // why when a reader opens it.
        if (e.code() == SafeOpen::kChangedSinceScan)
            file.changed = e.message();
    }
    return file;
}

// A recorded file as the readers get it, read by `statement` (kRecordedFile's columns).
QFuture<std::optional<RecordedFile>> readRecorded(AppDatabase& db, const char* statement, qint64 fileID)
{
    QFuture<std::optional<RecordRead>> read = db.read([=](Connection& c) -> std::optional<RecordRead> {
        const std::optional<Row> row = c.fetchOne(QLatin1String(statement), { fileID });
        if (!row)
            return std::nullopt;
        RecordRead out;
        RecordedFile& file = out.file;
        file.path = row->optionalText(u"source_path").value_or(QString());
        file.scanRoot = rootOf(row->optionalText(u"config_json"));
        const auto device = row->optionalInt64(u"device");
        const auto inode = row->optionalInt64(u"inode");
        const auto size = row->optionalInt64(u"size_bytes");
        const auto mtime = row->optionalInt64(u"mtime_ns");
        if (device && inode && size && mtime)
            file.identity = FileIdentity { *device, *inode, *size, *mtime };
        out.before = !device && !inode && !row->optionalInt64(u"scan_run");
        if (!out.before)
            return out;
        out.sha256 = row->optionalText(u"sha256").value_or(QString());
        c.forEachRow(QLatin1String(Statements::kScanRoots), {}, [&](const Row& run) {
            const std::optional<QString> root = rootOf(run.optionalText(u"config_json"));
            if (!root || !file.path.startsWith(root->endsWith(u'/') ? *root : *root + u'/'))
                return true;
            out.root = root;
            out.rootRun = run.optionalInt64(u"id").value_or(0);
            return false;
        });
        return out;
    });
    auto promise = std::make_shared<QPromise<std::optional<RecordedFile>>>();
    QFuture<std::optional<RecordedFile>> out = promise->future();
    promise->start();
    read.then(QtFuture::Launch::Sync,
        [promise, store = db.weak_from_this(), fileID](QFuture<std::optional<RecordRead>> done) {
            std::optional<RecordRead> got;
            try {
                if (done.resultCount() == 0) {
                    // Ended without an answer: an exception rethrows here, anything else is
                    // passed on as it came.
                    done.waitForFinished();
                    promise->future().cancel();
                    promise->finish();
                    return;
                }
                got = done.result();
            } catch (...) {
                promise->setException(std::current_exception());
                promise->finish();
                return;
            }
            if (!got || !got->before) {
                promise->addResult(got ? std::optional<RecordedFile>(got->file) : std::nullopt);
                promise->finish();
                return;
            }
            // Reading and hashing a file is no work for the store's one thread: the shared
            // pool does it (nothing there waits on the store), and only the result goes back
            // through the queue.
            QThreadPool::globalInstance()->start([promise, store, fileID, read = std::move(*got)] {
                try {
                    promise->addResult(std::optional<RecordedFile>(rootBefore(read, store, fileID)));
                } catch (...) {
                    promise->setException(std::current_exception());
                }
                promise->finish();
            });
        });
    return out;
}

} // namespace

QFuture<void> AppDatabase::setRunRoot(qint64 runID, QString root)
{
    const QString config
        = QString::fromUtf8(QJsonDocument(QJsonObject { { kRootKey, root } }).toJson(QJsonDocument::Compact));
    return write([=](Connection& c) {
        c.execute(QStringLiteral("UPDATE runs SET config_json=? WHERE id=?"), { config, runID });
    });
}

QFuture<void> AppDatabase::recordIdentities(qint64 runID, QList<SeenFile> files)
{
    return write([runID, files = std::move(files)](Connection& c) {
        // By rowid; the path test keeps an alias's identity off its file's own path, and
        // gives it to the alias.
        for (const SeenFile& f : files) {
            const SqlArgs args { f.identity.device, f.identity.inode, f.identity.sizeBytes, f.identity.mtimeNS, runID,
                f.fileID, f.path };
            c.execute(QLatin1String(Statements::kRecordIdentity), args);
            if (c.changes() == 0)
                c.execute(QLatin1String(Statements::kRecordAliasIdentity), args);
        }
    });
}

QFuture<std::optional<RecordedFile>> AppDatabase::recordedFile(qint64 fileID)
{
    return readRecorded(*this, Statements::kRecordedFile, fileID);
}

QFuture<std::optional<RecordedFile>> AppDatabase::presentRecordedFile(qint64 fileID)
{
    return readRecorded(*this, Statements::kPresentRecordedFile, fileID);
}

} // namespace tavik

// What a scan saw of each file: the folder it started from and the identity of every file
// it hashed, read back by whoever opens the file later.

#include "store/app_database.h"
#include "store/statements.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tavik {

namespace {

const QString kRootKey = QStringLiteral("root");

std::optional<QString> rootOf(const std::optional<QString>& configJSON)
{
    if (!configJSON)
        return std::nullopt;
    const QJsonValue root = QJsonDocument::fromJson(configJSON->toUtf8()).object().value(kRootKey);
    if (!root.isString() || root.toString().isEmpty())
        return std::nullopt;
    return root.toString();
}

// One row of kRecordedFile's columns, read by `statement` for the id.
std::optional<RecordedFile> recordedFileFrom(Connection& c, const char* statement, qint64 fileID)
{
    const std::optional<Row> row = c.fetchOne(QLatin1String(statement), { fileID });
    if (!row)
        return std::nullopt;
    RecordedFile file;
    file.path = row->optionalText(u"source_path").value_or(QString());
    file.scanRoot = rootOf(row->optionalText(u"config_json"));
    const auto device = row->optionalInt64(u"device");
    const auto inode = row->optionalInt64(u"inode");
    const auto size = row->optionalInt64(u"size_bytes");
    const auto mtime = row->optionalInt64(u"mtime_ns");
    if (device && inode && size && mtime)
        file.identity = FileIdentity { *device, *inode, *size, *mtime };
    return file;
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
        // By rowid; the path test keeps an alias's identity off its file's own path.
        for (const SeenFile& f : files)
            c.execute(QLatin1String(Statements::kRecordIdentity),
                { f.identity.device, f.identity.inode, f.identity.sizeBytes, f.identity.mtimeNS, runID, f.fileID,
                    f.path });
    });
}

QFuture<std::optional<RecordedFile>> AppDatabase::recordedFile(qint64 fileID)
{
    return read([=](Connection& c) { return recordedFileFrom(c, Statements::kRecordedFile, fileID); });
}

QFuture<std::optional<RecordedFile>> AppDatabase::presentRecordedFile(qint64 fileID)
{
    return read([=](Connection& c) { return recordedFileFrom(c, Statements::kPresentRecordedFile, fileID); });
}

} // namespace tavik

// Ingest, run, prediction, review and apply-log writes of AppDatabase.

#include "store/app_database.h"
#include "store/statements.h"
#include "store/timestamp.h"

#include <algorithm>

namespace tavik {

namespace {

// The files row of this content, made or refreshed as a scan sees it at this path.
qint64 recordFile(Connection& c, const QString& sha256, const QString& sourcePath, qint64 sizeBytes, qint64 mtimeNS,
    const QString& ext, const std::optional<QString>& mime, const QString& now,
    const std::optional<QString>& folderHint)
{
    const auto existing = c.fetchInt64(QStringLiteral("SELECT id FROM files WHERE sha256 = ?"), { sha256 });
    if (!existing) {
        c.execute(QStringLiteral("INSERT INTO files(sha256, source_path, size_bytes, mtime_ns, ext, mime,\n"
                                 "                  first_seen_at, last_seen_at, folder_hint)\n"
                                 "VALUES (?,?,?,?,?,?,?,?,?)"),
            { sha256, sourcePath, sizeBytes, mtimeNS, ext, mime, now, now, folderHint });
        return c.lastInsertRowId();
    }
    const qint64 id = *existing;
    const QString stored
        = c.fetchText(QStringLiteral("SELECT source_path FROM files WHERE id = ?"), { id }).value_or(QString());
    // Canonically equivalent spellings of a path (composed or decomposed accents) are
    // the same path.
    if (stored.normalized(QString::NormalizationForm_C) == sourcePath.normalized(QString::NormalizationForm_C)) {
        c.execute(QStringLiteral("UPDATE files SET mtime_ns=?, last_seen_at=?, missing=0,\n"
                                 "    folder_hint=COALESCE(?, folder_hint)\n"
                                 "WHERE id=?"),
            { mtimeNS, now, folderHint, id });
        return id;
    }
    // Only an alias already recorded is skipped; any other failure still fails.
    c.execute(QStringLiteral("INSERT INTO file_aliases(file_id, source_path,\n"
                             "    size_bytes, mtime_ns, first_seen_at)\n"
                             "VALUES (?,?,?,?,?)\n"
                             "ON CONFLICT(file_id, source_path) DO NOTHING"),
        { id, sourcePath, sizeBytes, mtimeNS, now });
    c.execute(QStringLiteral("UPDATE files SET last_seen_at=?, missing=0 WHERE id=?"), { now, id });
    return id;
}

// The path now holds the content `holder`: records that still place other content there
// (a photo edited in place, and with it every hard link of it) let go of the path. An
// alias there is dropped; a record whose own path it is moves to its first other recorded
// path, or is marked missing when it has none, so that no record stays present on the
// strength of a path that no longer holds its content. A moved record that turns out to
// have changed at its new path too lets go of that one when the scan gets there.
void releasePath(Connection& c, const QString& path, qint64 holder)
{
    c.execute(QStringLiteral("DELETE FROM file_aliases WHERE source_path=? AND file_id<>?"), { path, holder });
    const QList<qint64> stale = c.fetchInt64Column(
        QStringLiteral("SELECT id FROM files WHERE source_path=? AND id<>? AND missing=0"), { path, holder });
    for (const qint64 id : stale) {
        const auto alias = c.fetchInt64(QStringLiteral("SELECT id FROM file_aliases WHERE file_id=?\n"
                                                       "ORDER BY length(source_path), id LIMIT 1"),
            { id });
        if (!alias) {
            c.execute(QStringLiteral("UPDATE files SET missing=1 WHERE id=?"), { id });
            continue;
        }
        c.execute(
            QStringLiteral("UPDATE files SET\n"
                           "    source_path=(SELECT source_path FROM file_aliases WHERE id=?1),\n"
                           "    size_bytes=COALESCE((SELECT size_bytes FROM file_aliases WHERE id=?1), size_bytes),\n"
                           "    mtime_ns=COALESCE((SELECT mtime_ns FROM file_aliases WHERE id=?1), mtime_ns)\n"
                           "WHERE id=?2"),
            { *alias, id });
        c.execute(QStringLiteral("DELETE FROM file_aliases WHERE id=?"), { *alias });
    }
}

} // namespace

QFuture<qint64> AppDatabase::upsertFile(QString sha256, QString sourcePath, qint64 sizeBytes, qint64 mtimeNS,
    QString ext, std::optional<QString> mime, QString now, std::optional<QString> folderHint)
{
    return write([=](Connection& c) -> qint64 {
        const qint64 id = recordFile(c, sha256, sourcePath, sizeBytes, mtimeNS, ext, mime, now, folderHint);
        releasePath(c, sourcePath, id);
        return id;
    });
}

QFuture<void> AppDatabase::setDuplicateRole(qint64 fileID, std::optional<QString> role)
{
    return write([=](Connection& c) {
        c.execute(QStringLiteral("UPDATE files SET duplicate_role=? WHERE id=?"), { role, fileID });
    });
}

QFuture<void> AppDatabase::setDuplicateRoles(QList<std::pair<qint64, QString>> roles)
{
    return write([roles = std::move(roles)](Connection& c) {
        for (const auto& [fileID, role] : roles)
            c.execute(QStringLiteral("UPDATE files SET duplicate_role=? WHERE id=?"), { role, fileID });
    });
}

QFuture<qint64> AppDatabase::startRun(QString kind)
{
    return write([=](Connection& c) {
        c.execute(QStringLiteral("INSERT INTO runs(kind, started_at) VALUES (?, ?)"), { kind, Timestamp::now() });
        return c.lastInsertRowId();
    });
}

QFuture<void> AppDatabase::finishRun(qint64 id, QString status)
{
    return write([=](Connection& c) {
        c.execute(
            QStringLiteral("UPDATE runs SET finished_at=?, status=? WHERE id=?"), { Timestamp::now(), status, id });
    });
}

Statements::Statement Statements::filesNeedingClassification(bool skipStub)
{
    if (skipStub) {
        // Present files in id order less the files with a real prediction since the cut-off,
        // in file order from idx_pred_real_by_file: SQLite merges the two sorted lists (the
        // ORDER BY is what asks for the merge; LIMIT -1 keeps it inside the subquery), then
        // reads the files that are left by rowid. The join adds no order of its own, so the
        // rows come in the merge's order; the caller still checks it.
        return { QStringLiteral("SELECT f.id, f.source_path, f.folder_hint\n"
                                "FROM (\n"
                                "    SELECT id FROM files WHERE missing = 0\n"
                                "    EXCEPT\n"
                                "    SELECT file_id FROM predictions INDEXED BY idx_pred_real_by_file\n"
                                "    WHERE status = 'ok' AND COALESCE(model_id, '') <> 'stub' AND created_at >= ?\n"
                                "    ORDER BY 1 LIMIT -1\n"
                                ") AS todo\n"
                                "CROSS JOIN files f ON f.id = todo.id"),
            { predictionCutoff } };
    }
    // A stub prediction counts like a real one. file_id is NOT NULL, so NOT IN keeps the
    // meaning of NOT EXISTS. NOT INDEXED: the rowid order is already ORDER BY f.id.
    return { QStringLiteral("SELECT f.id, f.source_path, f.folder_hint\n"
                            "FROM files f NOT INDEXED\n"
                            "WHERE f.missing = 0\n"
                            "  AND f.id NOT IN (\n"
                            "      SELECT file_id FROM predictions\n"
                            "      WHERE created_at >= ?\n"
                            "        AND status = 'ok'\n"
                            "  )\n"
                            "ORDER BY f.id"),
        { predictionCutoff } };
}

QFuture<QList<FileToProcess>> AppDatabase::filesNeedingClassification(bool skipStub)
{
    return read([=](Connection& c) {
        const Statements::Statement statement = Statements::filesNeedingClassification(skipStub);
        // Room for every present file at once: growing a list of tens of thousands step by
        // step copies it and takes fresh pages each time, which costs as much as the query.
        QList<FileToProcess> files;
        files.reserve(c.fetchInt64(QStringLiteral("SELECT COUNT(*) FROM files WHERE missing = 0")).value_or(0));
        c.forEachRow(statement.sql, statement.args, [&](const Row& row) {
            const auto id = row.optionalInt64(u"id");
            const auto path = row.optionalText(u"source_path");
            if (id && path)
                files.append({ *id, *path, row.optionalText(u"folder_hint") });
            return true;
        });
        // Ascending ids are promised; the statement gives them in that order without a sort,
        // and a plan that did not would only cost this one.
        const auto byID = [](const FileToProcess& a, const FileToProcess& b) { return a.id < b.id; };
        if (!std::is_sorted(files.cbegin(), files.cend(), byID))
            std::sort(files.begin(), files.end(), byID);
        return files;
    });
}

QFuture<void> AppDatabase::insertPrediction(qint64 fileID, qint64 runID, QString status,
    std::optional<Prediction> prediction, std::optional<QString> rawJSON, std::optional<QString> exifJSON,
    std::optional<QString> error, std::optional<QString> modelID, std::optional<QString> promptVersion)
{
    return write([=](Connection& c) {
        SqlArgs args { fileID, runID };
        if (prediction) {
            args << prediction->category << prediction->sublabel << prediction->caption << prediction->dateGuess
                 << prediction->ocrText << prediction->confidence << prediction->orientation;
        } else {
            args << SqlValue() << SqlValue() << SqlValue() << SqlValue() << SqlValue() << SqlValue() << 0;
        }
        args << rawJSON << exifJSON << modelID << promptVersion << Timestamp::now() << status << error;
        c.execute(QStringLiteral("INSERT INTO predictions(\n"
                                 "    file_id, run_id, category, sublabel, caption, date_guess, ocr_text,\n"
                                 "    confidence, orientation, raw_json, exif_json, model_id, prompt_version,\n"
                                 "    created_at, status, error\n"
                                 ")\n"
                                 "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
            args);
    });
}

QFuture<void> AppDatabase::recordReview(qint64 fileID, ReviewActionKind action, std::optional<QString> category,
    std::optional<QString> sublabel, std::optional<QString> filename, std::optional<QString> notes)
{
    return write([=](Connection& c) {
        // Timestamps have whole seconds: the id breaks a tie within one second.
        const auto prediction
            = c.fetchInt64(QStringLiteral("SELECT id FROM predictions WHERE file_id=? AND status='ok' "
                                          "ORDER BY created_at DESC, id DESC LIMIT 1"),
                { fileID });
        c.execute(QStringLiteral("INSERT INTO review_actions(file_id, prediction_id, action, category, sublabel,\n"
                                 "                            filename, notes, actor, created_at)\n"
                                 "VALUES (?,?,?,?,?,?,?,?,?)"),
            { fileID, prediction, toText(action), category, sublabel, filename, notes, "app", Timestamp::now() });
    });
}

QFuture<void> AppDatabase::logApply(qint64 fileID, qint64 runID, QString src, QString dst,
    std::optional<QString> sidecar, QString op, qint64 bytes, int shaVerified, QString status,
    std::optional<QString> error)
{
    return write([=](Connection& c) {
        // Only a second row for the same file and run is dropped; a bad value still fails.
        c.execute(QStringLiteral("INSERT INTO apply_log(\n"
                                 "    file_id, run_id, src_path, dst_path, sidecar_path, op,\n"
                                 "    bytes, sha256_verified, created_at, status, error)\n"
                                 "VALUES (?,?,?,?,?,?,?,?,?,?,?)\n"
                                 "ON CONFLICT(file_id, run_id) DO NOTHING"),
            { fileID, runID, src, dst, sidecar, op, bytes, shaVerified, Timestamp::now(), status, error });
    });
}

} // namespace tavik

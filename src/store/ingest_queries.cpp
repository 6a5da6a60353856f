// Ingest, run, prediction, review and apply-log writes of AppDatabase.

#include "model/errors.h"
#include "store/app_database.h"
#include "store/statements.h"
#include "store/timestamp.h"

#include <QElapsedTimer>
#include <algorithm>

namespace tavik {

namespace {

// The files row of this content, made or refreshed as a scan sees it at this path.
qint64 recordFile(Connection& c, const QString& sha256, const QString& sourcePath, qint64 sizeBytes, qint64 mtimeNS,
    const QString& ext, const std::optional<QString>& mime, const QString& now,
    const std::optional<QString>& folderHint)
{
    const auto existing = c.fetchInt64(QLatin1String(Statements::kFileByHash), { sha256 });
    if (!existing) {
        c.execute(QLatin1String(Statements::kInsertFile),
            { sha256, sourcePath, sizeBytes, mtimeNS, ext, mime, now, now, folderHint });
        return c.lastInsertRowId();
    }
    const qint64 id = *existing;
    const QString stored = c.fetchText(QLatin1String(Statements::kFilePath), { id }).value_or(QString());
    // Canonically equivalent spellings of a path (composed or decomposed accents) are
    // the same path.
    if (stored.normalized(QString::NormalizationForm_C) == sourcePath.normalized(QString::NormalizationForm_C)) {
        c.execute(QLatin1String(Statements::kRefreshFile), { mtimeNS, now, folderHint, id });
        return id;
    }
    // Only an alias already recorded is skipped; any other failure still fails.
    c.execute(QLatin1String(Statements::kInsertAlias), { id, sourcePath, sizeBytes, mtimeNS, now });
    c.execute(QLatin1String(Statements::kTouchFile), { now, id });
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
    c.execute(QLatin1String(Statements::kDropAliasesAtPath), { path, holder });
    const QList<qint64> stale = c.fetchInt64Column(QLatin1String(Statements::kOtherFilesAtPath), { path, holder });
    for (const qint64 id : stale) {
        const auto alias = c.fetchInt64(QLatin1String(Statements::kFirstAlias), { id });
        if (!alias) {
            c.execute(QLatin1String(Statements::kMarkMissing), { id });
            continue;
        }
        c.execute(QLatin1String(Statements::kMoveToAlias), { *alias, id });
        c.execute(QLatin1String(Statements::kDeleteAlias), { *alias });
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

QFuture<QList<AppDatabase::SightingResult>> AppDatabase::upsertFiles(QList<FileSighting> sightings, QString now)
{
    return write([sightings = std::move(sightings), now](Connection& c) {
        QList<SightingResult> results;
        results.reserve(sightings.size());
        QElapsedTimer clock;
        clock.start();
        for (const FileSighting& s : sightings) {
            // The write holds the store's one writer: past its budget it ends with what it
            // has, and the caller sends the rest again.
            if (!results.isEmpty() && clock.elapsed() >= kSightingsBudgetMs)
                break;
            // Each file in a savepoint of its own, so that one failing takes back only what
            // it wrote itself.
            c.execute(QLatin1String(Statements::kSavepointFile));
            try {
                const qint64 id
                    = recordFile(c, s.sha256, s.sourcePath, s.sizeBytes, s.mtimeNS, s.ext, s.mime, now, s.folderHint);
                releasePath(c, s.sourcePath, id);
                c.execute(QLatin1String(Statements::kReleaseFile));
                results.append({ id, QString() });
            } catch (const DatabaseError& e) {
                // Outside the savepoint something else went wrong (no transaction left):
                // the whole write fails.
                if (!c.isInTransaction())
                    throw;
                c.execute(QLatin1String(Statements::kRollbackFile));
                c.execute(QLatin1String(Statements::kReleaseFile));
                results.append({ std::nullopt, errorText(e) });
            }
        }
        return results;
    });
}

QFuture<void> AppDatabase::setDuplicateRole(qint64 fileID, std::optional<QString> role)
{
    return write([=](Connection& c) { c.execute(QLatin1String(Statements::kSetDuplicateRole), { role, fileID }); });
}

QFuture<void> AppDatabase::setDuplicateRoles(QList<std::pair<qint64, QString>> roles)
{
    return write([roles = std::move(roles)](Connection& c) {
        for (const auto& [fileID, role] : roles)
            c.execute(QLatin1String(Statements::kSetDuplicateRole), { role, fileID });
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
        // The present files not classified for real are exactly the entries of
        // idx_files_unclassified, which the triggers of "addLibraryCounts" keep, in id order
        // and with every column read.
        return { QStringLiteral("SELECT f.id, f.source_path, f.folder_hint\n"
                                "FROM files f INDEXED BY idx_files_unclassified\n"
                                "WHERE f.missing = 0 AND f.classified < 2\n"
                                "ORDER BY f.id"),
            {} };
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
        // Room for every file it lists at once (the counts say how many): growing a list of
        // tens of thousands step by step copies it and takes fresh pages each time, which
        // costs as much as the query.
        QList<FileToProcess> files;
        files.reserve(
            c.fetchInt64(QStringLiteral("SELECT present - present_real FROM library_counts WHERE id = 1")).value_or(0));
        // By position (id, source_path, folder_hint): a million rows need no name look-ups.
        c.forEachRow(statement.sql, statement.args, [&](const Row& row) {
            const auto id = Row::toInt64(row.at(0));
            auto path = Row::toText(row.at(1));
            if (id && path)
                files.append({ *id, std::move(*path), Row::toText(row.at(2)) });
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
    std::optional<QString> error, std::optional<QString> modelID, std::optional<QString> promptVersion,
    std::optional<QString> arithmeticVersion)
{
    return write([=](Connection& c) {
        SqlArgs args { fileID, runID };
        if (prediction) {
            args << prediction->category << prediction->sublabel << prediction->caption << prediction->dateGuess
                 << prediction->ocrText << prediction->confidence << prediction->orientation;
        } else {
            args << SqlValue() << SqlValue() << SqlValue() << SqlValue() << SqlValue() << SqlValue() << 0;
        }
        args << rawJSON << exifJSON << modelID << promptVersion << Timestamp::now() << status << error
             << arithmeticVersion;
        c.execute(QLatin1String(Statements::kInsertPrediction), args);
    });
}

QFuture<void> AppDatabase::recordReview(qint64 fileID, ReviewActionKind action, std::optional<QString> category,
    std::optional<QString> sublabel, std::optional<QString> filename, std::optional<QString> notes)
{
    return write([=](Connection& c) {
        const auto prediction = c.fetchInt64(QLatin1String(Statements::kNewestPrediction), { fileID });
        c.execute(QLatin1String(Statements::kInsertReview),
            { fileID, prediction, toText(action), category, sublabel, filename, notes, "app", Timestamp::now() });
    });
}

QFuture<void> AppDatabase::logApply(qint64 fileID, qint64 runID, QString src, QString dst,
    std::optional<QString> sidecar, QString op, qint64 bytes, int shaVerified, QString status,
    std::optional<QString> error)
{
    return write([=](Connection& c) {
        // Only a second row for the same file and run is dropped; a bad value still fails.
        c.execute(QLatin1String(Statements::kLogApply),
            { fileID, runID, src, dst, sidecar, op, bytes, shaVerified, Timestamp::now(), status, error });
    });
}

} // namespace tavik

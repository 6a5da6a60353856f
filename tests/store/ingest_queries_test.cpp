/*
 * Tests the ingest-side writes of the store: `upsertFile` folding the same content into one
 * `files` row plus `file_aliases` rows, runs and predictions against the schema's checks, and
 * which files still need classification at the cut-off. It also covers linking a review to its
 * prediction, duplicate roles and the apply log, marking records missing when a path shows new
 * content, and the batched `upsertFiles` under injected statement faults. Each test builds its own
 * `StoreFixture` and checks results by reading rows back through SQL. The fault test also drives
 * the static fault switch on `Connection`, and it must be reset to 0 before the expected store is
 * built.
 */
#include "store_helpers.h"

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// A fixed 64-character hash shared by every call of `upsert`, so each call after the first sees
// the same content.
const QString kHash = QString(64, QLatin1Char('a'));

// Records one sighting with a fixed extension and MIME type and returns the id of the `files` row
// the content ended up in.
qint64 upsert(StoreFixture& f, const QString& path, qint64 size, qint64 mtime, const QString& now,
    std::optional<QString> hint = std::nullopt)
{
    return await(
        f.db->upsertFile(kHash, path, size, mtime, QStringLiteral("jpg"), QStringLiteral("image/jpeg"), now, hint));
}

} // namespace

TEST(IngestQueries, UpsertFileRefreshesAtItsPathAndRecordsAliasesOnce)
{
    StoreFixture f;
    const qint64 id = upsert(f, QStringLiteral("/p/a.jpg"), 10, 1, QStringLiteral("T1"), QStringLiteral("trip"));
    // Same content at the same path: the id is unchanged, `mtime_ns` and `last_seen_at` take the
    // new values, and `size_bytes` (10, not 99), `first_seen_at` and the hint keep the old ones.
    EXPECT_EQ(upsert(f, QStringLiteral("/p/a.jpg"), 99, 2, QStringLiteral("T2")), id);
    auto row = await(f.db->read([](Connection& c) { return *c.fetchOne(QStringLiteral("SELECT * FROM files")); }));
    EXPECT_EQ(row.int64(u"size_bytes"), 10);
    EXPECT_EQ(row.int64(u"mtime_ns"), 2);
    EXPECT_EQ(row.text(u"first_seen_at"), QStringLiteral("T1"));
    EXPECT_EQ(row.text(u"last_seen_at"), QStringLiteral("T2"));
    EXPECT_EQ(row.text(u"folder_hint"), QStringLiteral("trip")); // kept without a new hint

    // The same content at a second path: an alias, recorded once with its first values.
    EXPECT_EQ(upsert(f, QStringLiteral("/q/b.jpg"), 11, 3, QStringLiteral("T3")), id);
    // The alias row keeps its first values (size 11, mtime 3) rather than 12 and 4, and the hint
    // "x" from an alias path is ignored.
    EXPECT_EQ(upsert(f, QStringLiteral("/q/b.jpg"), 12, 4, QStringLiteral("T4"), QStringLiteral("x")), id);
    auto alias
        = await(f.db->read([](Connection& c) { return c.fetchAll(QStringLiteral("SELECT * FROM file_aliases")); }));
    ASSERT_EQ(alias.size(), 1);
    EXPECT_EQ(alias[0].int64(u"size_bytes"), 11);
    EXPECT_EQ(alias[0].int64(u"mtime_ns"), 3);
    row = await(f.db->read([](Connection& c) { return *c.fetchOne(QStringLiteral("SELECT * FROM files")); }));
    // An alias sighting touches only `last_seen_at` of the `files` row: its path and mtime stay
    // those of its own path.
    EXPECT_EQ(row.text(u"source_path"), QStringLiteral("/p/a.jpg"));
    EXPECT_EQ(row.int64(u"mtime_ns"), 2);
    EXPECT_EQ(row.text(u"last_seen_at"), QStringLiteral("T4"));
    EXPECT_EQ(row.text(u"folder_hint"), QStringLiteral("trip")); // an alias never changes the hint

    // A new hint at the file's own path replaces the old one; a decomposed spelling of the
    // same path is the same path.
    upsert(f, QStringLiteral("/p/a.jpg"), 10, 5, QStringLiteral("T5"), QStringLiteral("home"));
    EXPECT_EQ(f.text(QStringLiteral("SELECT folder_hint FROM files")), QStringLiteral("home"));
    const QString composed = QStringLiteral("/p/\u00e9.jpg");
    // U+00E9 and "e" followed by U+0301 spell the same name, so the second upsert finds the
    // existing row instead of adding an alias. The alias count stays at one, the /q/b.jpg row.
    const QString decomposed = QStringLiteral("/p/e\u0301.jpg");
    const qint64 other = await(f.db->upsertFile(QString(64, QLatin1Char('b')), composed, 1, 1, QStringLiteral("jpg"),
        std::nullopt, QStringLiteral("T"), std::nullopt));
    EXPECT_EQ(await(f.db->upsertFile(QString(64, QLatin1Char('b')), decomposed, 1, 1, QStringLiteral("jpg"),
                  std::nullopt, QStringLiteral("T"), std::nullopt)),
        other);
    EXPECT_EQ(f.int64(QStringLiteral("SELECT COUNT(*) FROM file_aliases")), 1);
}

TEST(IngestQueries, RunsAndPredictions)
{
    StoreFixture f;
    // An unknown run kind is refused, and no row is left behind.
    EXPECT_THROW(await(f.db->startRun(QStringLiteral("bogus"))), DatabaseError);
    EXPECT_EQ(f.int64(QStringLiteral("SELECT COUNT(*) FROM runs")), 0);
    const qint64 run = await(f.db->startRun(QStringLiteral("process")));
    EXPECT_EQ(f.text(QStringLiteral("SELECT status FROM runs")), QStringLiteral("running"));
    await(f.db->finishRun(run, QStringLiteral("ok")));
    EXPECT_EQ(f.text(QStringLiteral("SELECT status FROM runs")), QStringLiteral("ok"));
    // `finished_at` is UTC at whole seconds with a "Z" suffix.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(*f.text(QStringLiteral("SELECT finished_at FROM runs")))
                    .hasMatch());

    const qint64 file = f.addFile(QStringLiteral("/a.jpg"), 1);
    // A failed attempt stores NULL for every reading, 0 for orientation, and keeps its error text.
    await(f.db->insertPrediction(file, run, QStringLiteral("vlm_error"), std::nullopt, std::nullopt, std::nullopt,
        QStringLiteral("boom"), QStringLiteral("m"), QStringLiteral("v")));
    auto row
        = await(f.db->read([](Connection& c) { return *c.fetchOne(QStringLiteral("SELECT * FROM predictions")); }));
    for (auto column : { u"category", u"sublabel", u"caption", u"date_guess", u"ocr_text", u"confidence" })
        EXPECT_TRUE(row.isNull(column));
    EXPECT_EQ(row.int64(u"orientation"), 0);
    EXPECT_EQ(row.text(u"error"), QStringLiteral("boom"));

    const Prediction p { QStringLiteral("photo"), QStringLiteral("beach"), QStringLiteral("sea"), std::nullopt,
        QString(), 0.75, 90 };
    await(f.db->insertPrediction(file, run, QStringLiteral("ok"), p, QStringLiteral("{}"), std::nullopt, std::nullopt,
        QStringLiteral("m"), QStringLiteral("v")));
    row = await(f.db->read(
        [](Connection& c) { return *c.fetchOne(QStringLiteral("SELECT * FROM predictions ORDER BY id DESC")); }));
    EXPECT_EQ(row.text(u"sublabel"), QStringLiteral("beach"));
    EXPECT_TRUE(row.isNull(u"date_guess"));
    // An empty `QString` passed as OCR text is stored as empty text, not NULL, while nullopt for
    // `date_guess` gives NULL.
    EXPECT_EQ(row.optionalText(u"ocr_text"), QString());
    EXPECT_EQ(row.real(u"confidence"), 0.75);
    EXPECT_EQ(row.int64(u"orientation"), 90);
    // The status "maybe" is refused, as is a prediction for file 404, which does not exist.
    // 'io_error', inserted directly below, is an accepted status.
    EXPECT_THROW(await(f.db->insertPrediction(file, run, QStringLiteral("maybe"), p, std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt)),
        DatabaseError);
    EXPECT_THROW(await(f.db->insertPrediction(404, run, QStringLiteral("ok"), p, std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt)),
        DatabaseError);
    f.exec(
        QStringLiteral("INSERT INTO predictions(file_id, run_id, created_at, status) VALUES (?, ?, 't', 'io_error')"),
        { file, run });
}

// A file counts as classified once it has a successful real prediction created at or after the
// cut-off instant. The "+00:00" and "Z" spellings of that instant both count, so times are
// compared as instants. Files with nothing, only a stub, only older real readings or only failures
// are listed, in id order.
TEST(IngestQueries, FilesNeedingClassificationAtTheCutoff)
{
    StoreFixture f;
    const qint64 run = f.addRun();
    struct Case {
        const char* createdAt;
        const char* model;
        const char* status;
        bool listed;
    } cases[] = {
        { nullptr, nullptr, nullptr, true }, // nothing at all
        { "2026-05-01T00:00:00Z", "stub", "ok", true }, // only the stub
        { "2026-04-29T04:29:59Z", "real", "ok", true }, // before the cut-off
        { "2026-04-29T04:30:00+00:00", "real", "ok", false }, // exactly at it
        { "2026-04-29T04:30:00Z", "real", "ok", false }, // the store's own form
        { "2026-05-01T00:00:00Z", "real", "parse_error", true }, // failed attempts never count
    };
    QList<qint64> expected;
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own content number, so no file becomes an alias of another.
        const qint64 file = f.addFile(QStringLiteral("/f%1.jpg").arg(n), n);
        ++n;
        if (c.createdAt)
            f.addPrediction(file, run, QString::fromUtf8(c.createdAt), 0.9, QString::fromUtf8(c.model),
                QString::fromUtf8(c.status));
        if (c.listed)
            expected << file;
    }
    const qint64 noModel = f.addFile(QStringLiteral("/nomodel.jpg"), 99);
    // An ok prediction with no `model_id` is inserted directly. The file is absent from
    // `expected`, so such a prediction counts as classified.
    f.exec(QStringLiteral("INSERT INTO predictions(file_id, run_id, created_at, status) VALUES (?, ?, ?, 'ok')"),
        { noModel, run, QStringLiteral("2026-05-01T00:00:00Z") });
    // Gives the first listed file a hint, to check that `folderHint` is carried into the result.
    f.exec(QStringLiteral("UPDATE files SET folder_hint = 'trip' WHERE id = ?"), { expected.first() });

    const auto files = await(f.db->filesNeedingClassification());
    QList<qint64> ids;
    for (const auto& file : files)
        ids << file.id;
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(files.first().folderHint, QStringLiteral("trip"));
    EXPECT_EQ(files.first().sourcePath, QStringLiteral("/f0.jpg"));
}

TEST(IngestQueries, RecordReviewLinksTheNewestSuccessfulPredictionWithinOneSecond)
{
    StoreFixture f;
    const qint64 run = f.addRun();
    const qint64 file = f.addFile(QStringLiteral("/a.jpg"), 1);
    // With no prediction to link, the review is stored with a NULL `prediction_id`.
    await(f.db->recordReview(file, ReviewActionKind::Skip, std::nullopt, std::nullopt));
    EXPECT_EQ(f.int64(QStringLiteral("SELECT COUNT(*) FROM review_actions WHERE prediction_id IS NULL")), 1);

    const QString second = QStringLiteral("2026-05-01T10:00:00Z");
    f.addPrediction(file, run, second, 0.5);
    // Two successful predictions share the same second, and the one inserted later (higher id) is
    // linked. The failed one a day later is newer, but it is skipped.
    const qint64 newer = f.addPrediction(file, run, second, 0.6);
    f.addPrediction(
        file, run, QStringLiteral("2026-05-02T10:00:00Z"), 0.6, QStringLiteral("real"), QStringLiteral("vlm_error"));
    await(f.db->recordReview(file, ReviewActionKind::Override, QStringLiteral("letter"), QStringLiteral("x")));
    auto row = await(f.db->read(
        [](Connection& c) { return *c.fetchOne(QStringLiteral("SELECT * FROM review_actions ORDER BY id DESC")); }));
    EXPECT_EQ(row.int64(u"prediction_id"), newer);
    EXPECT_EQ(row.text(u"action"), QStringLiteral("override"));
    EXPECT_EQ(row.text(u"category"), QStringLiteral("letter"));
    EXPECT_EQ(row.text(u"actor"), QStringLiteral("app"));
    EXPECT_TRUE(row.isNull(u"filename"));
}

TEST(IngestQueries, DuplicateRoleAndApplyLog)
{
    StoreFixture f;
    const qint64 file = f.addFile(QStringLiteral("/a.jpg"), 1);
    // Setting a role on id 12345, which does not exist, completes without an error and changes
    // nothing.
    await(f.db->setDuplicateRole(file, QStringLiteral("keep")));
    await(f.db->setDuplicateRole(12345, QStringLiteral("keep")));
    EXPECT_EQ(f.text(QStringLiteral("SELECT duplicate_role FROM files")), QStringLiteral("keep"));

    const qint64 run = await(f.db->startRun(QStringLiteral("apply")));
    await(f.db->logApply(file, run, QStringLiteral("/a.jpg"), QStringLiteral("/o/a.jpg"), std::nullopt,
        QStringLiteral("copy"), 10, 1, QStringLiteral("ok"), std::nullopt));
    await(f.db->logApply(file, run, QStringLiteral("/a.jpg"), QStringLiteral("/o/b.jpg"), std::nullopt,
        QStringLiteral("skip"), 0, 0, QStringLiteral("error"), QStringLiteral("e")));
    // The second entry for the same file and run is not added, so only the first destination
    // remains.
    EXPECT_EQ(f.int64(QStringLiteral("SELECT COUNT(*) FROM apply_log")), 1);
    EXPECT_EQ(f.text(QStringLiteral("SELECT dst_path FROM apply_log")), QStringLiteral("/o/a.jpg"));
    // Only the duplicate is dropped: a value the schema refuses still fails.
    const qint64 run2 = await(f.db->startRun(QStringLiteral("apply")));
    EXPECT_THROW(await(f.db->logApply(file, run2, QStringLiteral("/a.jpg"), QStringLiteral("/o/a.jpg"), std::nullopt,
                     QStringLiteral("move"), 10, 1, QStringLiteral("ok"), std::nullopt)),
        DatabaseError);
}

// A path seen under a new hash (a photo edited in place) marks the record that placed other
// content there missing, unless that content has a copy recorded elsewhere; the listings
// leave missing files out, and seeing the content at its path again brings it back.
TEST(IngestQueries, APathRecordedUnderANewHashMarksTheOldRecordMissing)
{
    // `seen` records content number N at a path: the hash is N zero-padded to 64 digits, and N is
    // also the mtime.
    StoreFixture f;
    const auto seen = [&](int content, const QString& path) {
        return await(f.db->upsertFile(QStringLiteral("%1").arg(content, 64, 10, QLatin1Char('0')), path, 10, content,
            QStringLiteral("jpg"), std::nullopt, QStringLiteral("2026-05-01T00:00:00Z"), std::nullopt));
    };
    const auto missing = [&] {
        return await(f.db->read([](Connection& c) {
            return c.fetchInt64Column(QStringLiteral("SELECT id FROM files WHERE missing <> 0 ORDER BY id"));
        }));
    };
    const auto listed = [&] {
        QList<qint64> ids;
        for (const FileToProcess& file : await(f.db->filesNeedingClassification(true)))
            ids << file.id;
        return ids;
    };

    const qint64 a = seen(1, QStringLiteral("/p/a.jpg"));
    const qint64 b = seen(2, QStringLiteral("/p/b.jpg"));
    // Gives b a copy at another path, which keeps b from being marked missing later.
    seen(2, QStringLiteral("/q/b copy.jpg"));
    const qint64 c = seen(3, QStringLiteral("/p/c.jpg"));
    EXPECT_EQ(seen(1, QStringLiteral("/p/a.jpg")), a); // unchanged: nothing marked
    EXPECT_TRUE(missing().isEmpty());

    // /p/a.jpg now holds content 4, so a is marked missing. /p/b.jpg holds content 5, but b still
    // has its copy at "/q/b copy.jpg", so b stays.
    const qint64 aEdited = seen(4, QStringLiteral("/p/a.jpg"));
    const qint64 bEdited = seen(5, QStringLiteral("/p/b.jpg"));
    // /p/c.jpg now shows content 2, which becomes an alias of b, and c is marked missing.
    EXPECT_EQ(seen(2, QStringLiteral("/p/c.jpg")), b); // c replaced by a copy of b: an alias of b
    EXPECT_EQ(missing(), (QList<qint64> { a, c }));
    // Missing a and c are left out of the listing, and the rest come in id order.
    EXPECT_EQ(listed(), (QList<qint64> { b, aEdited, bEdited }));

    // Content 1 back at /p/a.jpg: a is found again, and aEdited, which held that path, becomes
    // missing.
    EXPECT_EQ(seen(1, QStringLiteral("/p/a.jpg")), a); // the edit undone
    EXPECT_EQ(missing(), (QList<qint64> { c, aEdited }));
}

// A batch records what the same calls one by one record, and a statement failing anywhere
// in it leaves exactly what its results say: the failed sighting's rows are gone, the
// others stay, and a failed write (its start or commit) leaves nothing.
TEST(IngestQueries, UpsertFilesIsUpsertFileInTurnAndAFailureTakesBackOnlyItsOwnRows)
{
    const QString now = QStringLiteral("2026-05-01T00:00:00Z");
    // Each sighting's hash is one repeated letter chosen by `hash`, so equal `hash` values mean
    // equal content.
    const auto sighting = [](int hash, const char* path) {
        return AppDatabase::FileSighting { QString(64, QLatin1Char('a' + hash)), QString::fromUtf8(path), 10, 1,
            QStringLiteral("jpg"), QStringLiteral("image/jpeg"), QStringLiteral("hint") };
    };
    // New content, a copy of it, new content at the copy's path, the first again.
    const QList<AppDatabase::FileSighting> batch { sighting(0, "/a.jpg"), sighting(0, "/b.jpg"), sighting(1, "/b.jpg"),
        sighting(0, "/a.jpg") };
    const auto state = [](StoreFixture& f) {
        return rows(f,
                   { QStringLiteral("SELECT id, sha256, source_path, missing, last_seen_at FROM files ORDER BY id"),
                       {} })
            + rows(f, { QStringLiteral("SELECT file_id, source_path FROM file_aliases ORDER BY id"), {} });
    };
    // As the scan sends them: again from the first one a write left out.
    const auto recordAll = [&](AppDatabase& db) {
        QList<std::optional<qint64>> ids;
        try {
            while (ids.size() < batch.size())
                for (const AppDatabase::SightingResult& r : await(db.upsertFiles(batch.mid(ids.size()), now))) {
                    // Every result carries either a file id or an error text, never both or
                    // neither.
                    EXPECT_EQ(r.fileID.has_value(), r.error.isEmpty());
                    ids << r.fileID;
                }
        } catch (const DatabaseError&) {
        }
        while (ids.size() < batch.size())
            ids << std::nullopt;
        return ids;
    };
    StoreFixture single;
    QList<std::optional<qint64>> ids;
    for (const auto& s : batch)
        ids << await(
            single.db->upsertFile(s.sha256, s.sourcePath, s.sizeBytes, s.mtimeNS, s.ext, s.mime, now, s.folderHint));
    StoreFixture batched;
    // Without faults, the batch returns the same ids and leaves the same rows as the single calls.
    EXPECT_EQ(recordAll(*batched.db), ids);
    EXPECT_EQ(state(batched), state(single));

    int failed = 0;
    // Injects a fault at statement n for n = 1, 2, …, and stops at the first n the run never
    // reaches. The cap of 60 bounds the loop.
    for (int n = 1; n < 60; ++n) {
        SCOPED_TRACE(n);
        StoreFixture f;
        Connection::injectFaultAtStatement(n);
        const QList<std::optional<qint64>> got = recordAll(*f.db);
        // A fault still pending means fewer than n statements ran, so every statement position has
        // been tried.
        const bool hit = !Connection::faultPending();
        // The switch is cleared before the expected store is built, so the fault cannot hit those
        // reference writes.
        Connection::injectFaultAtStatement(0);
        if (!hit)
            break;
        // What is left is what the sightings that succeeded record, one by one.
        StoreFixture expected;
        // Replays, one by one and on a fresh store, only the sightings that returned an id. The
        // resulting rows must equal what the faulted run left.
        for (qsizetype i = 0; i < batch.size(); ++i) {
            if (!got[i]) {
                ++failed;
                continue;
            }
            const auto& s = batch[i];
            await(expected.db->upsertFile(
                s.sha256, s.sourcePath, s.sizeBytes, s.mtimeNS, s.ext, s.mime, now, s.folderHint));
        }
        EXPECT_EQ(state(f), state(expected));
    }
    // More than five failed sightings across the runs shows the faults actually hit sightings.
    EXPECT_GT(failed, 5);
}

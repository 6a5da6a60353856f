// The reload reads were rewritten for speed; on a seeded library with every awkward case
// (ties within one second, times on both sides of the cut-off, failed, stub and unnamed
// predictions, missing files, aliases, faces) they return exactly what the formulations
// they replaced returned.

#include "store/statements.h"
#include "store/store_records.h"
#include "store_helpers.h"

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// The joins as they were, with the cut-off as their first argument.
const QString kFormerJoins = QStringLiteral("LEFT JOIN predictions p ON p.id = (\n"
                                            "    SELECT id FROM predictions WHERE file_id = f.id AND status='ok'\n"
                                            "    ORDER BY (created_at >= ?) DESC, created_at DESC, id DESC LIMIT 1\n"
                                            ")\n"
                                            "LEFT JOIN review_actions r ON r.id = (\n"
                                            "    SELECT id FROM review_actions WHERE file_id = f.id\n"
                                            "    ORDER BY created_at DESC, id DESC LIMIT 1\n"
                                            ")\n");

// Two columns over every prediction row: real_count, the files with an ok, non-stub prediction at
// or after the cut-off less the missing ones among them, and any_count, the files with any
// prediction less the missing ones and less present files whose predictions all failed. Both
// placeholders take the cut-off, and NOT INDEXED keeps it a plain walk of the predictions table.
const QString kFormerCounts = QStringLiteral(
    "SELECT\n"
    "  COUNT(DISTINCT CASE WHEN p.status = 'ok' AND COALESCE(p.model_id, '') <> 'stub'\n"
    "                           AND p.created_at >= ? THEN p.file_id END)\n"
    "  - (SELECT COUNT(*) FROM files m WHERE m.missing <> 0 AND EXISTS (\n"
    "        SELECT 1 FROM predictions q WHERE q.file_id = m.id AND q.status = 'ok'\n"
    "          AND COALESCE(q.model_id, '') <> 'stub' AND q.created_at >= ?\n"
    "    )) AS real_count,\n"
    "  (SELECT COUNT(DISTINCT file_id) FROM predictions)\n"
    "  - (SELECT COUNT(*) FROM files m WHERE m.missing <> 0 AND EXISTS (\n"
    "        SELECT 1 FROM predictions q WHERE q.file_id = m.id\n"
    "    ))\n"
    "  - COUNT(DISTINCT CASE WHEN p.status <> 'ok'\n"
    "        AND NOT EXISTS (SELECT 1 FROM predictions q WHERE q.file_id = p.file_id AND q.status = 'ok')\n"
    "        AND EXISTS (SELECT 1 FROM files m WHERE m.id = p.file_id AND m.missing = 0)\n"
    "      THEN p.file_id END) AS any_count\n"
    "FROM predictions p NOT INDEXED");

// Builds the listing as it was: the shared joins text is swapped for the former subqueries. The
// cut-off goes first because the former joins' placeholder comes before any of the filter's own.
// The check that the text is present matters: without it, replace would leave the new joins and
// the comparison would prove nothing.
Statements::Statement formerListing(const Filter& filter, bool capped)
{
    Statements::Statement s = Statements::libraryListing(filter, capped);
    EXPECT_TRUE(s.sql.contains(Statements::currentPredictionAndReviewJoins()));
    s.sql.replace(Statements::currentPredictionAndReviewJoins(), kFormerJoins);
    s.args.prepend(predictionCutoff);
    return s;
}

// A library of 400 files drawn from a fixed sequence.
void seed(StoreFixture& f)
{
    // A fixed linear congruential sequence, seeded with 12345, decides every choice, so each run
    // builds the same library. Every call to next advances the state, so adding, removing or
    // reordering a draw changes every file after it. Draws inside one braced argument list run
    // left to right, which keeps the order fixed.
    await(f.db->write([](Connection& c) {
        quint32 state = 12345;
        const auto next = [&](quint32 n) {
            state = state * 1103515245u + 12345u;
            return (state >> 16) % n;
        };
        // Around the cut-off "2026-04-29T04:30:00+00:00", which sorts before the same
        // second written with "Z"; some seconds repeat, so ties are common.
        const QStringList times { "2026-04-01T00:00:00Z", "2026-04-29T04:29:59Z", "2026-04-29T04:30:00+00:00",
            "2026-04-29T04:30:00Z", "2026-05-01T00:00:00Z", "2026-05-01T00:00:00Z", "2026-05-02T10:00:00Z" };
        // Null entries give NULL model ids, captions and sublabels. "ok" is three of the five
        // statuses, so most predictions succeed but failed ones remain common.
        const QList<SqlValue> models { "stub", "qwen", SqlValue() };
        const QStringList statuses { "ok", "ok", "ok", "vlm_error", "parse_error" };
        const QList<SqlValue> captions { "a day at the beach", "cap", SqlValue(), "BEACH house" };
        const QList<SqlValue> sublabels { "beach", "sub", SqlValue() };
        const QStringList categories { "photo", "letter", "travel" };
        const QStringList actions { "accept", "override", "skip", "reset" };
        // The store is fresh, so this run is id 1, which every prediction names. Ann and Bo are
        // persons 1 and 2, the ids the person filters and face assignments use.
        c.execute(QStringLiteral("INSERT INTO runs(kind, started_at) VALUES ('process', 't')"));
        c.execute(QStringLiteral("INSERT INTO persons(name, created_at) VALUES ('Ann', 't'), ('Bo', 't')"));
        for (int i = 1; i <= 400; ++i) {
            // Every seventh file sits under a Beach folder, so text filters match some files by
            // path as well as by caption.
            const QString path = QStringLiteral("/lib/%1/IMG_%2.jpg").arg(i % 7 == 0 ? "Beach" : "box").arg(i);
            // Ids are explicit and the hash is the decimal id, so each file is its own content.
            // Every thirteenth file is missing, and every fourth has no folder hint.
            c.execute(QStringLiteral("INSERT INTO files(id, sha256, source_path, size_bytes, mtime_ns, ext,\n"
                                     "  first_seen_at, last_seen_at, missing, folder_hint)\n"
                                     "VALUES (?, ?, ?, 1, 1, 'jpg', 't', 't', ?, ?)"),
                { i, QString::number(i), path, i % 13 == 0 ? 1 : 0,
                    i % 4 == 0 ? SqlValue() : SqlValue(QStringLiteral("box")) });
            // Zero to four predictions per file. A confidence draw of 10 stores NULL; otherwise
            // 0.0 to 0.9. Orientation is one of 0, 90, 180 or 270.
            for (quint32 k = next(5); k > 0; --k) {
                const quint32 confidence = next(11);
                c.execute(QStringLiteral("INSERT INTO predictions(file_id, run_id, category, sublabel, caption,\n"
                                         "  confidence, orientation, model_id, created_at, status)\n"
                                         "VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    { i, categories[next(3)], sublabels[next(3)], captions[next(4)],
                        confidence == 10 ? SqlValue() : SqlValue(confidence / 10.0), 90 * int(next(4)), models[next(3)],
                        times[next(7)], statuses[next(5)] });
            }
            // Zero to three review actions, with times from the same list, so they tie with each
            // other and with predictions.
            for (quint32 k = next(4); k > 0; --k)
                c.execute(QStringLiteral("INSERT INTO review_actions(file_id, action, actor, created_at) "
                                         "VALUES (?, ?, 'app', ?)"),
                    { i, actions[next(4)], times[next(7)] });
            // Every ninth file gets one alias, its path with ".copy" appended.
            if (i % 9 == 0)
                c.execute(QStringLiteral("INSERT INTO file_aliases(file_id, source_path) VALUES (?, ?)"),
                    { i, path + QStringLiteral(".copy") });
            // Every fifth file gets one face, assigned by hand. The face's rowid comes from
            // lastInsertRowId. Odd files go to person 2 and even ones to person 1: i=5 gives
            // 1+1=2, and i=10 gives 1.
            if (i % 5 == 0) {
                c.execute(QStringLiteral("INSERT INTO face_observations(file_id, bbox_x, bbox_y, bbox_w, bbox_h,\n"
                                         "  embedding, element_count, created_at)\n"
                                         "VALUES (?, 0, 0, 1, 1, x'00', 1, 't')"),
                    { i });
                // lastInsertRowId must be read right after the face insert, before any other
                // insert on this connection.
                c.execute(QStringLiteral("INSERT INTO face_assignments(face_id, person_id, confidence, source, "
                                         "created_at) VALUES (?, ?, 1, 'manual', 't')"),
                    { c.lastInsertRowId(), 1 + i % 2 });
            }
        }
    }));
}

// The listing's counts worked out from its own rows.
AppDatabase::ListingCounts tallyOf(const QList<LibraryItem>& items)
{
    // Each comparison adds 0 or 1. A file counts as undecided only with no last review action and
    // a decision other than Skip.
    AppDatabase::ListingCounts tally;
    for (const LibraryItem& i : items) {
        tally.rotated += i.orientation != 0;
        tally.undecided += !i.lastReviewAction && i.decision != DecisionKind::Skip;
        tally.decidedAuto += i.decision == DecisionKind::Auto;
        tally.decidedReview += i.decision == DecisionKind::Review;
        tally.decidedSkip += i.decision == DecisionKind::Skip;
        tally.decidedAccept += i.decision == DecisionKind::Accept;
        tally.undecidable += i.decision == DecisionKind::None;
    }
    return tally;
}

} // namespace

// Nine filters, one of them empty. "BE_CH", "IMG_1" and "%" hold LIKE wildcard characters. Every
// filter runs capped and uncapped. The non-empty check keeps an empty result from passing as a
// match.
TEST(ReloadQueries, ListingReturnsWhatTheFormerJoinsReturned)
{
    StoreFixture f;
    seed(f);
    std::vector<Filter> filters(9);
    filters[1].query = QStringLiteral("beach");
    filters[2].query = QStringLiteral("BE_CH");
    filters[3].query = QStringLiteral("IMG_1");
    filters[4].category = QStringLiteral("photo");
    filters[5].category = QStringLiteral("letter");
    filters[5].query = QStringLiteral("house");
    filters[6].personID = 1;
    filters[7].personID = 2;
    filters[7].query = QStringLiteral("%");
    filters[8].category = QStringLiteral("travel");
    filters[8].personID = 1;
    for (const Filter& filter : filters) {
        SCOPED_TRACE(filter.query.toStdString() + " " + filter.category.value_or(QString()).toStdString());
        for (bool capped : { true, false }) {
            const auto now = rows(f, Statements::libraryListing(filter, capped));
            EXPECT_EQ(now, rows(f, formerListing(filter, capped)));
            EXPECT_FALSE(now.isEmpty());
        }
    }
    // The plan builder shares the joins: every file with its current rows.
    const QString all = QStringLiteral("SELECT f.id, p.id, r.id FROM files f\n");
    // Listing every file with its current prediction and review ids checks the shared joins
    // directly. There are exactly 400 rows, so files with no prediction or review are kept and no
    // file is repeated.
    const auto plan = rows(f, { all + Statements::currentPredictionAndReviewJoins(), {} });
    EXPECT_EQ(plan, rows(f, { all + kFormerJoins, { predictionCutoff } }));
    EXPECT_EQ(plan.size(), 400);
}

// The counts as plain statements over the rows: present files, those with a real and
// those with any successful prediction, and contents with aliases.
QList<SqlValue> plainCounts(StoreFixture& f)
{
    // The subquery is left open, so each use appends its own conditions and the closing
    // parenthesis. The four values follow the kept counts' column order: present files, present
    // files with a real prediction since the cut-off, present files with any ok prediction, and
    // contents with aliases.
    const QString present = QStringLiteral("SELECT COUNT(*) FROM files f WHERE f.missing = 0 AND EXISTS (\n"
                                           "  SELECT 1 FROM predictions q WHERE q.file_id = f.id AND q.status = 'ok'");
    return { rows(f, { QStringLiteral("SELECT COUNT(*) FROM files WHERE missing = 0"), {} })[0][0],
        rows(f,
            { present + QStringLiteral(" AND COALESCE(q.model_id, '') <> 'stub' AND q.created_at >= ?)"),
                { predictionCutoff } })[0][0],
        rows(f, { present + u')', {} })[0][0],
        rows(f, { QStringLiteral("SELECT COUNT(DISTINCT file_id) FROM file_aliases"), {} })[0][0] };
}

// The stats come as two statements. The first is one row whose middle two columns match the former
// real and any counts. The greater-than checks show the seed has both kinds, with any above real,
// so the match is not between zeros.
TEST(ReloadQueries, StatisticsAreWhatTheFormerCountsGave)
{
    StoreFixture f;
    seed(f);
    const QList<Statements::Statement> statements = Statements::libraryStats();
    ASSERT_EQ(statements.size(), 2);
    const auto counts = rows(f, statements[0]);
    ASSERT_EQ(counts.size(), 1);
    const auto former = rows(f, { kFormerCounts, { predictionCutoff, predictionCutoff } });
    EXPECT_EQ(counts[0].mid(1, 2), former[0]);
    EXPECT_GT(Row::toInt64(counts[0][1]).value_or(0), 0);
    EXPECT_GT(Row::toInt64(counts[0][2]).value_or(0), Row::toInt64(counts[0][1]).value_or(0));
    EXPECT_EQ(counts[0], plainCounts(f));
}

// The kept counts follow every way the rows change: scans that record, refresh, alias and
// move files or mark them missing, new predictions, changed and deleted ones, deleted
// aliases, and start fresh.
TEST(ReloadQueries, KeptCountsFollowEveryWrite)
{
    // check compares the kept counts with a fresh recount, and compares each listing's counts with
    // a tally of its own rows, unfiltered and for travel. Each write below is followed by a check.
    StoreFixture f;
    seed(f);
    const Statements::Statement counts = Statements::libraryStats()[0];
    const auto check = [&](const char* step) {
        EXPECT_EQ(rows(f, counts)[0], plainCounts(f)) << step;
        // The readings kept on each file give the counts of the whole listing.
        Filter travel;
        travel.category = QStringLiteral("travel");
        for (const Filter& filter : { Filter {}, travel })
            EXPECT_EQ(await(f.db->listingCounts(filter)), tallyOf(await(f.db->fetchAllLibraryItems(filter)))) << step;
    };
    check("seeded");
    const auto upsert = [&](int hash, const QString& path) {
        return await(f.db->upsertFile(QString::number(hash), path, 1, 2, QStringLiteral("jpg"), std::nullopt,
            QStringLiteral("2026-05-03T00:00:00Z"), std::nullopt));
    };
    upsert(13, QStringLiteral("/lib/box/IMG_13.jpg")); // a missing file seen again at its path
    upsert(26, QStringLiteral("/new/26.jpg")); // a missing file seen at another path
    // The new content's id is kept so predictions can be added to it.
    const qint64 added = upsert(1000, QStringLiteral("/lib/box/IMG_1.jpg")); // new content at a recorded path
    upsert(9, QStringLiteral("/lib/box/IMG_18.jpg")); // content at another content's path
    upsert(18, QStringLiteral("/lib/box/IMG_18.jpg.copy")); // and at the path of its own alias
    check("after the scans");
    const qint64 run = f.addRun();
    // A stub prediction must not make the file count as having a real prediction.
    f.addPrediction(added, run, QStringLiteral("2026-05-03T00:00:00Z"), 0.5, QStringLiteral("stub"));
    check("a stub prediction");
    f.addPrediction(added, run, QStringLiteral("2026-05-03T00:00:00Z"), 0.5);
    f.addPrediction(
        1, run, QStringLiteral("2026-05-03T00:00:00Z"), 0.5, QStringLiteral("real"), QStringLiteral("vlm_error"));
    check("a real and a failed prediction");
    // Moves these files' predictions before the cut-off, so they stop counting as real.
    f.exec(QStringLiteral("UPDATE predictions SET created_at = '2026-01-01T00:00:00Z' WHERE file_id IN (2, 3, 5)"));
    f.exec(QStringLiteral("UPDATE predictions SET status = 'parse_error' WHERE file_id IN (6, 7)"));
    // Moves predictions from one file to another, so both files' counts must change.
    f.exec(QStringLiteral("UPDATE predictions SET file_id = 8 WHERE file_id = 10"));
    f.exec(QStringLiteral("UPDATE predictions SET confidence = 0.95, orientation = 180 WHERE file_id IN (14, 15)"));
    f.exec(QStringLiteral("UPDATE predictions SET category = 'travel' WHERE file_id IN (25, 28, 29)"));
    f.exec(QStringLiteral("UPDATE review_actions SET action = 'skip' WHERE file_id IN (16, 19)"));
    f.exec(QStringLiteral("UPDATE review_actions SET file_id = 20 WHERE file_id = 21"));
    f.addReview(22, QStringLiteral("accept"), QStringLiteral("2026-05-03T00:00:00Z"));
    check("changed predictions and reviews");
    // These review actions go first so none is left naming a deleted prediction.
    f.exec(QStringLiteral("DELETE FROM review_actions WHERE prediction_id IN "
                          "(SELECT id FROM predictions WHERE file_id IN (11, 12))"));
    f.exec(QStringLiteral("DELETE FROM predictions WHERE file_id IN (11, 12)"));
    f.exec(QStringLiteral("DELETE FROM review_actions WHERE file_id IN (23, 24)"));
    f.exec(QStringLiteral("DELETE FROM file_aliases WHERE file_id IN (27, 36)"));
    // Marks every seventeenth file missing, among them some with predictions and aliases.
    f.exec(QStringLiteral("UPDATE files SET missing = 1 WHERE id % 17 = 0"));
    check("deleted rows and missing files");
    // After the store is emptied, all four counts are zero. Files added afterwards must then count
    // from that zero.
    await(f.db->deleteAllData());
    EXPECT_EQ(rows(f, counts)[0], (QList<SqlValue> { 0, 0, 0, 0 }));
    f.addFile(QStringLiteral("/a.jpg"), 1);
    f.addFile(QStringLiteral("/b.jpg"), 1);
    check("after start fresh");
}

// The former anti-join sets the expected files. The bounds of more than 50 and fewer than 300 show
// the seed yields both files to classify and files already classified.
TEST(ReloadQueries, FilesNeedingClassificationAreWhatTheFormerAntiJoinGave)
{
    StoreFixture f;
    seed(f);
    const Statements::Statement former { QStringLiteral("SELECT f.id, f.source_path, f.folder_hint\n"
                                                        "FROM files f\n"
                                                        "WHERE f.missing = 0\n"
                                                        "  AND NOT EXISTS (\n"
                                                        "      SELECT 1 FROM predictions p\n"
                                                        "      WHERE p.file_id = f.id\n"
                                                        "        AND p.status = 'ok'\n"
                                                        "        AND COALESCE(p.model_id, '') <> 'stub'\n"
                                                        "        AND p.created_at >= ?\n"
                                                        "  )\n"
                                                        "ORDER BY f.id"),
        { predictionCutoff } };
    const auto expected = rows(f, former);
    EXPECT_GT(expected.size(), 50);
    EXPECT_LT(expected.size(), 300);
    // Already in id order as the statement gives them.
    EXPECT_EQ(rows(f, Statements::filesNeedingClassification(true)), expected);
    const auto files = await(f.db->filesNeedingClassification());
    ASSERT_EQ(files.size(), expected.size());
    // The typed rows are compared field by field with the raw rows, including a NULL folder hint.
    for (qsizetype i = 0; i < files.size(); ++i) {
        EXPECT_EQ(SqlValue(files[i].id), expected[i][0]);
        EXPECT_EQ(SqlValue(files[i].sourcePath), expected[i][1]);
        EXPECT_EQ(SqlValue(files[i].folderHint), expected[i][2]);
    }
}

// Each file gets two more aliases. '/z/late' is inserted before '/a/later', so id order and path
// order differ, and only the first has a size.
TEST(ReloadQueries, DuplicateGroupsAreWhatTheQueryPerGroupGave)
{
    StoreFixture f;
    seed(f);
    // A second and third copy of some contents, found in an order their paths do not have.
    for (int i : { 18, 45, 99 }) {
        f.exec(QStringLiteral("INSERT INTO file_aliases(file_id, source_path, size_bytes) VALUES (?, '/z/late', 7)"),
            { i });
        f.exec(QStringLiteral("INSERT INTO file_aliases(file_id, source_path) VALUES (?, '/a/later')"), { i });
    }
    QList<DuplicateGroup> expected;
    for (const QList<SqlValue>& file : rows(f,
             { QStringLiteral("SELECT f.id, f.sha256, f.source_path, f.size_bytes FROM files f\n"
                              "WHERE EXISTS (SELECT 1 FROM file_aliases a WHERE a.file_id = f.id)\n"
                              "ORDER BY f.sha256"),
                 {} })) {
        // Groups follow the hash as text, so "18" sorts before "9". Members list the file first,
        // then its aliases by id, each alias with its id negated and a missing size read as 0.
        DuplicateGroup group { *Row::toText(file[1]),
            { { *Row::toInt64(file[0]), *Row::toText(file[2]), *Row::toInt64(file[3]) } } };
        for (const QList<SqlValue>& alias : rows(f,
                 { QStringLiteral("SELECT id, source_path, size_bytes FROM file_aliases WHERE file_id = ? "
                                  "ORDER BY id"),
                     { file[0] } }))
            group.members.append(
                { -*Row::toInt64(alias[0]), *Row::toText(alias[1]), Row::toInt64(alias[2]).value_or(0) });
        expected.append(group);
    }
    // Most of the 44 files with ninth-file aliases qualify; more than 40 groups keeps the
    // comparison from being trivial.
    EXPECT_GT(expected.size(), 40);
    EXPECT_EQ(await(f.db->duplicateGroups()), expected);
    // A page at a time, each after the last hash of the one before, they are the same.
    for (const int size : { 1, 7, 1000 }) {
        QList<DuplicateGroup> paged;
        QString after;
        for (;;) {
            const QList<DuplicateGroup> page = await(f.db->duplicateGroupsPage(after, size));
            ASSERT_LE(page.size(), size);
            paged += page;
            if (page.size() < size)
                break;
            after = page.last().sha256;
        }
        EXPECT_EQ(paged, expected) << size;
    }
}

/*
 * Exercises the store's library reads against a fresh StoreFixture database: the per-file listing
 * from fetchLibraryItems, its filters and row cap, the decision counts from listingCounts, the
 * totals from libraryStats and the duplicate groups with their recommended keeper. Each test seeds
 * files, runs, predictions, reviews and apply logs through the fixture's helpers or direct SQL,
 * then awaits the store's futures and compares the results. Most expected values follow from which
 * prediction counts as current: failed rows are passed over, a row made after the cut-off outranks
 * one made before it, and among the rest the newest time, then the highest id, wins.
 */
#include "store_helpers.h"

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// kBefore falls before the cut-off these tests rely on, while kAfter and kLater fall after it, one
// day apart; captions written by addPrediction carry these times, so the text filters can match on
// them.
const QString kAfter = QStringLiteral("2026-05-01T00:00:00Z");
const QString kLater = QStringLiteral("2026-05-02T00:00:00Z");
const QString kBefore = QStringLiteral("2026-04-01T00:00:00Z");

// Fetches the listing for filter and expects exactly one row; on any other count the failure is
// recorded, and value(0) still returns a default item when the list is empty, so the test keeps
// running.
LibraryItem only(StoreFixture& f, Filter filter = {})
{
    const auto items = await(f.db->fetchLibraryItems(filter));
    EXPECT_EQ(items.size(), 1);
    return items.value(0);
}

} // namespace

TEST(LibraryQueries, ListShowsTheChosenPredictionAndNewestReview)
{
    StoreFixture f;
    const qint64 run = f.addRun();
    const qint64 file = f.addFile(QStringLiteral("/a.jpg"), 1);
    // A file with no prediction lists with no decision, no category and orientation 0.
    LibraryItem item = only(f);
    EXPECT_EQ(item.decision, DecisionKind::None);
    EXPECT_FALSE(item.category);
    EXPECT_EQ(item.orientation, 0);

    // A prediction made after the cut-off wins over a newer real one made before it...
    f.addPrediction(file, run, kAfter, 0.9, QStringLiteral("stub"));
    // Inserted later with a higher id, yet its kBefore time loses to the kAfter stub, so the
    // caption keeps kAfter and confidence 0.9 gives Auto.
    f.addPrediction(file, run, kBefore, 0.1);
    item = only(f);
    EXPECT_EQ(item.caption, QStringLiteral("cap ") + kAfter);
    EXPECT_EQ(item.decision, DecisionKind::Auto);
    // ...the newer of two after it wins, and within one second the later row.
    f.addPrediction(file, run, kLater, 0.5);
    // Both rows share kLater, so the tie goes to the higher id: confidence 0.6 rather than 0.5,
    // and the MAX(id) check confirms this row was the last inserted.
    const qint64 sameSecond = f.addPrediction(file, run, kLater, 0.6);
    item = only(f);
    EXPECT_EQ(item.confidence, 0.6);
    EXPECT_EQ(*f.int64(QStringLiteral("SELECT MAX(id) FROM predictions")), sameSecond);

    // The newest review decides; an undo written in the same second takes effect.
    f.addReview(file, QStringLiteral("skip"), kLater);
    EXPECT_EQ(only(f).decision, DecisionKind::Skip);
    // The skip and the reset share kLater, so the reset, as the later row, wins; it drops back to
    // the prediction, whose 0.6 lies in the Review band of the decision table.
    f.addReview(file, QStringLiteral("reset"), kLater);
    item = only(f);
    EXPECT_EQ(item.lastReviewAction, ReviewActionKind::Reset);
    EXPECT_EQ(item.decision, DecisionKind::Review);
    // addFile's second argument becomes the hash, written as a decimal zero-padded to 64 digits,
    // and ext is the path's suffix without the dot.
    EXPECT_EQ(item.sha256, QStringLiteral("%1").arg(1, 64, 10, QLatin1Char('0')));
    EXPECT_EQ(item.ext, QStringLiteral("jpg"));
}

// With no review the decision comes from confidence: 0.85 and above is Auto, 0.3 up to 0.85 is
// Review, below 0.3 is Skip, and no prediction is None; accept and override give Accept, skip
// gives Skip, and reset falls back to the confidence band.
TEST(LibraryQueries, DecisionTable)
{
    struct Case {
        std::optional<double> confidence;
        const char* action;
        DecisionKind expected;
    } cases[] = {
        { 0.3, nullptr, DecisionKind::Review },
        { 0.2999, nullptr, DecisionKind::Skip },
        { 0.85, nullptr, DecisionKind::Auto },
        { 0.8499, nullptr, DecisionKind::Review },
        { std::nullopt, nullptr, DecisionKind::None },
        { 0.1, "accept", DecisionKind::Accept },
        { 0.1, "override", DecisionKind::Accept },
        { 0.99, "skip", DecisionKind::Skip },
        { 0.99, "reset", DecisionKind::Auto },
        { std::nullopt, "reset", DecisionKind::None },
    };
    StoreFixture f;
    const qint64 run = f.addRun();
    int n = 0;
    for (const Case& c : cases) {
        // The loop index doubles as the hash seed, so each case gets its own file; checking
        // items[i] against cases[i] relies on the listing returning rows in insertion order.
        const qint64 file = f.addFile(QStringLiteral("/f%1.jpg").arg(n), n);
        ++n;
        if (c.confidence)
            f.addPrediction(file, run, kAfter, c.confidence);
        if (c.action)
            f.addReview(file, QString::fromUtf8(c.action), kAfter);
    }
    const auto items = await(f.db->fetchLibraryItems({}));
    ASSERT_EQ(items.size(), n);
    AppDatabase::ListingCounts tally;
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(items[i].decision, cases[i].expected) << "case " << i;
        // bucket and kinds pair by position, so each item adds 1 to the one counter whose kind
        // equals its decision.
        qint64* bucket[] = { &tally.decidedAuto, &tally.decidedReview, &tally.decidedSkip, &tally.decidedAccept,
            &tally.undecidable };
        const DecisionKind kinds[] = { DecisionKind::Auto, DecisionKind::Review, DecisionKind::Skip,
            DecisionKind::Accept, DecisionKind::None };
        for (int k = 0; k < 5; ++k)
            *bucket[k] += items[i].decision == kinds[k];
        // Undecided counts rows with no review that are not Skip, so the 0.2999 row is left out
        // while the None row counts in both undecided and undecidable.
        tally.undecided += !items[i].lastReviewAction && items[i].decision != DecisionKind::Skip;
    }
    // The store's counts decide each row as the listing does, boundaries included.
    EXPECT_EQ(await(f.db->listingCounts({})), tally);
}

TEST(LibraryQueries, Filters)
{
    StoreFixture f;
    const qint64 run = f.addRun();
    const qint64 beach = f.addFile(QStringLiteral("/p/Beach.jpg"), 1);
    const qint64 bench = f.addFile(QStringLiteral("/p/bench.jpg"), 2);
    // The names cross on purpose: letter is /p/x.jpg, the only file given category letter, while
    // none is /p/letter.jpg, which has no prediction at all.
    const qint64 letter = f.addFile(QStringLiteral("/p/x.jpg"), 3);
    const qint64 none = f.addFile(QStringLiteral("/p/letter.jpg"), 4);
    f.addPrediction(beach, run, kAfter, 0.9);
    f.addPrediction(bench, run, kAfter, 0.9);
    // The last argument is the category that the category filter matches below.
    f.addPrediction(letter, run, kAfter, 0.9, QStringLiteral("real"), QStringLiteral("ok"), QStringLiteral("letter"));

    auto ids = [&](Filter filter) {
        QList<qint64> out;
        for (const LibraryItem& item : await(f.db->fetchLibraryItems(filter)))
            out << item.id;
        return out;
    };
    Filter category;
    category.category = QStringLiteral("letter");
    EXPECT_EQ(ids(category), QList<qint64> { letter }); // the file named letter has no prediction
    Filter query;
    query.query = QStringLiteral("BE_CH"); // "_" is any character; case is ignored
    EXPECT_EQ(ids(query), (QList<qint64> { beach, bench }));
    query.query = QStringLiteral("letter");
    EXPECT_EQ(ids(query), QList<qint64> { none }); // matches a path only, never a category
    Filter decision;
    decision.decision = DecisionKind::Skip; // takes no part in the query
    // All four files come back, the one without a prediction included.
    EXPECT_EQ(ids(decision).size(), 4);

    // One face on bench, assigned by hand to Ann, so a personID filter should return bench alone.
    await(f.db->insertFaceObservations(bench, { { { 0, 0, 1, 1 }, { 1.f }, std::nullopt } }));
    const qint64 person = await(f.db->upsertPerson(QStringLiteral("Ann")));
    await(f.db->assignFace(
        *f.int64(QStringLiteral("SELECT id FROM face_observations")), person, 1.0, AssignmentSource::Manual));
    Filter byPerson;
    byPerson.personID = person;
    // Only personID is consulted; the name is set to something unrelated to show it takes no part.
    byPerson.personName = QStringLiteral("ignored");
    EXPECT_EQ(ids(byPerson), QList<qint64> { bench });
}

TEST(LibraryQueries, TextAndCategoryFiltersMatchOnlyTheCurrentPrediction)
{
    StoreFixture f;
    const qint64 run = f.addRun();
    const qint64 changed = f.addFile(QStringLiteral("/a.jpg"), 1);
    const qint64 failedLater = f.addFile(QStringLiteral("/b.jpg"), 2);
    const qint64 single = f.addFile(QStringLiteral("/c.jpg"), 3);
    f.addPrediction(changed, run, kAfter, 0.9, QStringLiteral("real"), QStringLiteral("ok"), QStringLiteral("letter"));
    // changed's current row becomes this kLater one, so its earlier letter row no longer counts.
    f.addPrediction(changed, run, kLater, 0.9);
    f.addPrediction(failedLater, run, kAfter, 0.9);
    // This kLater row has status parse_error, so failedLater's kAfter row stays current.
    f.addPrediction(
        failedLater, run, kLater, 0.9, QStringLiteral("real"), QStringLiteral("parse_error"), QStringLiteral("letter"));
    f.addPrediction(single, run, kAfter, 0.9);

    auto ids = [&](const QString& query, std::optional<QString> category = std::nullopt) {
        Filter filter;
        filter.query = query;
        filter.category = category;
        QList<qint64> out;
        for (const LibraryItem& item : await(f.db->fetchLibraryItems(filter)))
            out << item.id;
        return out;
    };
    // Captions carry their creation time: an older or a failed prediction never matches.
    EXPECT_EQ(ids(QStringLiteral("05-01")), (QList<qint64> { failedLater, single }));
    EXPECT_EQ(ids(QStringLiteral("05-02")), QList<qint64> { changed });
    // Neither letter row is current, so no file matches.
    EXPECT_EQ(ids(QString(), QStringLiteral("letter")), QList<qint64> {});
    // Query and category combine: 05-0_ matches every current caption, and each current row
    // carries addPrediction's default category, photo.
    EXPECT_EQ(ids(QStringLiteral("05-0_"), QStringLiteral("photo")), (QList<qint64> { changed, failedLater, single }));
}

TEST(LibraryQueries, ListIsCappedAtTheSmallestFiveThousandIds)
{
    StoreFixture f;
    // Inserts 5001 bare files in one statement; with no predictions every one of them is
    // undecidable.
    f.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5001)\n"
                          "INSERT INTO files(sha256, source_path, size_bytes, mtime_ns, ext, first_seen_at, "
                          "last_seen_at) SELECT printf('%064d', i), '/f' || i, 1, 1, 'jpg', 't', 't' FROM n"));
    const auto items = await(f.db->fetchLibraryItems({}));
    // The listing stops at 5000 rows holding ids 1 to 5000, while libraryStats and listingCounts
    // below still cover all 5001.
    ASSERT_EQ(items.size(), 5000);
    EXPECT_EQ(items.first().id, 1);
    EXPECT_EQ(items.last().id, 5000);
    EXPECT_EQ(await(f.db->libraryStats()).totalFiles, 5001);
    const AppDatabase::ListingCounts counts = await(f.db->listingCounts({}));
    EXPECT_EQ(counts.total(), 5001);
    EXPECT_EQ(counts.undecidable, 5001);
}

TEST(LibraryQueries, Statistics)
{
    StoreFixture f;
    // An empty store yields a default-constructed LibraryStats.
    EXPECT_EQ(await(f.db->libraryStats()), AppDatabase::LibraryStats {});
    const qint64 run = f.addRun();
    const qint64 real = f.addFile(QStringLiteral("/r.jpg"), 1);
    const qint64 stub = f.addFile(QStringLiteral("/s.jpg"), 2);
    f.addFile(QStringLiteral("/n.jpg"), 3);
    const qint64 old = f.addFile(QStringLiteral("/o.jpg"), 4);
    f.addPrediction(real, run, kAfter, 0.9);
    // Two real rows for one file still count it once.
    f.addPrediction(real, run, kAfter, 0.9);
    f.addPrediction(stub, run, kAfter, 0.9, QStringLiteral("stub"));
    f.addPrediction(old, run, kBefore, 0.9);
    // old's only successful row predates the cut-off, and the expected figures count it among the
    // stubs.
    f.addPrediction(old, run, kAfter, 0.9, QStringLiteral("real"), QStringLiteral("parse_error"));
    // An alias makes a group; applied counts the files with a successful copy or skip row,
    // each once however many runs applied it.
    f.addFile(QStringLiteral("/r2.jpg"), 1);
    const qint64 apply1 = await(f.db->startRun(QStringLiteral("apply")));
    const qint64 apply2 = await(f.db->startRun(QStringLiteral("apply")));
    for (qint64 r : { apply1, apply2 })
        await(f.db->logApply(real, r, QStringLiteral("/r.jpg"), QStringLiteral("/o"), std::nullopt,
            QString::fromUtf8(r == apply1 ? "copy" : "skip"), 1, 1, QStringLiteral("ok"), std::nullopt));
    // The stub file's only apply row has status error, so it does not count as applied.
    await(f.db->logApply(stub, apply1, QStringLiteral("/s.jpg"), QStringLiteral("/o"), std::nullopt,
        QStringLiteral("copy"), 1, 0, QStringLiteral("error"), QStringLiteral("e")));
    AppDatabase::LibraryStats expected;
    // Of the four files, /r.jpg is real, /s.jpg and /o.jpg are stubs, and /n.jpg is unclassified.
    expected.totalFiles = 4;
    expected.classifiedReal = 1;
    expected.classifiedStub = 2;
    expected.unclassified = 1;
    expected.duplicateGroups = 1;
    expected.applied = 1;
    EXPECT_EQ(await(f.db->libraryStats()), expected);
}

TEST(LibraryQueries, AppliedCountsFilesNotLogRowsOverRepeatedApplies)
{
    StoreFixture f;
    QList<qint64> files;
    for (int i = 1; i <= 41; ++i)
        files << f.addFile(QStringLiteral("/lib/%1.jpg").arg(i), i);
    const qint64 other = f.addFile(QStringLiteral("/lib/failed.jpg"), 99);
    // Each of three apply runs logs all 41 files, copy twice and then skip, plus one failed row;
    // applied must stay 41 after every run rather than grow with the log.
    for (int run = 1; run <= 3; ++run) {
        const qint64 id = await(f.db->startRun(QStringLiteral("apply")));
        for (const qint64 file : files)
            await(f.db->logApply(file, id, QStringLiteral("/lib/x.jpg"), QStringLiteral("/out/x.jpg"), std::nullopt,
                QString::fromUtf8(run == 3 ? "skip" : "copy"), 1, 1, QStringLiteral("ok"), std::nullopt));
        // A file whose every copy failed is not applied.
        await(f.db->logApply(other, id, QStringLiteral("/lib/failed.jpg"), QStringLiteral("/out/f.jpg"), std::nullopt,
            QStringLiteral("copy"), 0, 0, QStringLiteral("error"), QStringLiteral("disk full")));
        EXPECT_EQ(await(f.db->libraryStats()).applied, 41) << "after apply " << run;
    }
}

TEST(LibraryQueries, StatisticsLeaveMissingFilesOutAndCountFailedOnlyFilesAsUnclassified)
{
    StoreFixture f;
    const qint64 run = f.addRun();
    const qint64 missingReal = f.addFile(QStringLiteral("/m1.jpg"), 1);
    const qint64 missingFailed = f.addFile(QStringLiteral("/m2.jpg"), 2);
    const qint64 missingStub = f.addFile(QStringLiteral("/m3.jpg"), 3);
    const qint64 failedOnly = f.addFile(QStringLiteral("/f.jpg"), 4);
    const qint64 stubAndFailed = f.addFile(QStringLiteral("/s.jpg"), 5);
    const qint64 real = f.addFile(QStringLiteral("/r.jpg"), 6);
    f.addPrediction(missingReal, run, kAfter, 0.9);
    f.addPrediction(missingFailed, run, kAfter, 0.9, QStringLiteral("real"), QStringLiteral("vlm_error"));
    f.addPrediction(missingStub, run, kAfter, 0.9, QStringLiteral("stub"));
    f.addPrediction(failedOnly, run, kAfter, 0.9, QStringLiteral("real"), QStringLiteral("vlm_error"));
    // failedOnly has failed rows alone, so it counts as unclassified.
    f.addPrediction(failedOnly, run, kLater, 0.9, QStringLiteral("real"), QStringLiteral("io_error"));
    f.addPrediction(stubAndFailed, run, kAfter, 0.9, QStringLiteral("stub"));
    // A later failure does not displace the earlier stub result, nor the earlier real one for real
    // below.
    f.addPrediction(stubAndFailed, run, kLater, 0.9, QStringLiteral("real"), QStringLiteral("parse_error"));
    f.addPrediction(real, run, kAfter, 0.9);
    f.addPrediction(real, run, kLater, 0.9, QStringLiteral("real"), QStringLiteral("parse_error"));
    // Marking three files missing leaves failedOnly, stubAndFailed and real as the only files
    // counted.
    f.exec(QStringLiteral("UPDATE files SET missing = 1 WHERE id IN (?, ?, ?)"),
        { missingReal, missingFailed, missingStub });
    AppDatabase::LibraryStats expected;
    expected.totalFiles = 3;
    expected.classifiedReal = 1;
    expected.classifiedStub = 1;
    expected.unclassified = 1;
    EXPECT_EQ(await(f.db->libraryStats()), expected);
}

TEST(LibraryQueries, DuplicateGroupsAndKeeper)
{
    StoreFixture f;
    f.addFile(QStringLiteral("/single.jpg"), 9);
    // The first upsert with this hash creates the file; the next two with the same hash become its
    // aliases.
    const qint64 file = await(f.db->upsertFile(QString(64, QLatin1Char('b')), QStringLiteral("/aaaa/bbbb/x.jpg"), 5, 1,
        QStringLiteral("jpg"), std::nullopt, QStringLiteral("t"), std::nullopt));
    for (const char* path : { "/cc/x.jpg", "/a/x.jpg" })
        await(f.db->upsertFile(QString(64, QLatin1Char('b')), QString::fromUtf8(path), 5, 1, QStringLiteral("jpg"),
            std::nullopt, QStringLiteral("t"), std::nullopt));
    // A NULL alias size reads back as 0 in the group.
    f.exec(QStringLiteral("UPDATE file_aliases SET size_bytes = NULL WHERE source_path = '/a/x.jpg'"));
    const auto groups = await(f.db->duplicateGroups());
    ASSERT_EQ(groups.size(), 1);
    const QList<DuplicateMember> members = groups[0].members;
    ASSERT_EQ(members.size(), 3);
    // The file's own row leads, then the aliases with negative ids, /cc before /a.
    EXPECT_EQ(members[0], (DuplicateMember { file, QStringLiteral("/aaaa/bbbb/x.jpg"), 5 }));
    EXPECT_LT(members[1].fileID, 0);
    EXPECT_EQ(members[1].sourcePath, QStringLiteral("/cc/x.jpg"));
    EXPECT_EQ(members[2].sizeBytes, 0);
    // The keeper is the shortest path: /a/x.jpg at 8 characters beats /cc/x.jpg at 9 and the
    // file's 16.
    EXPECT_EQ(groups[0].recommendedKeeper()->sourcePath, QStringLiteral("/a/x.jpg"));

    struct Case {
        const char* filePath;
        QList<const char*> aliasPaths;
        const char* keeper;
    } cases[] = {
        { "/aaaaaaaaaaa.jpg", { "/bb.jpg" }, "/bb.jpg" }, // 16 against 8 characters
        { "/a/x.jpg", { "/b/x.jpg" }, "/b/x.jpg" }, // equal length: the alias
        { "/a/x.jpg", { "/bbb/x.jpg", "/cc/x.jpg" }, "/a/x.jpg" }, // every alias longer
        { "/\u00e9\u00e9/x.jpg", { "/abc/x.jpg" }, "/\u00e9\u00e9/x.jpg" }, // characters, not bytes
    };
    for (const Case& c : cases) {
        // Each case builds a group in memory, file id 7 first and aliases numbered -1, -2 and on
        // after it; no database is involved.
        DuplicateGroup g { QStringLiteral("h"), { { 7, QString::fromUtf8(c.filePath), 1 } } };
        qint64 alias = -1;
        for (const char* p : c.aliasPaths)
            g.members.append({ alias--, QString::fromUtf8(p), 1 });
        // In the last case /éé/x.jpg has 9 characters but 11 UTF-8 bytes against 10 for
        // /abc/x.jpg, so the file wins only when characters are counted.
        EXPECT_EQ(g.recommendedKeeper()->sourcePath, QString::fromUtf8(c.keeper)) << c.filePath;
    }
    // An empty group has no keeper.
    EXPECT_FALSE(DuplicateGroup {}.recommendedKeeper());
}

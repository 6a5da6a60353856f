// The window's reads by file id give exactly the listing's rows, so a decision that
// refreshes its rows alone leaves the list a full reload would read.

#include "store/window_queries.h"
#include "store_helpers.h"

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// Files with every kind of row: a decision by each confidence band, none, a rotated one,
// reviewed ones, one missing, one with a failed prediction, two categories.
QList<qint64> seedMixed(StoreFixture& f)
{
    const qint64 run = f.addRun();
    QList<qint64> ids;
    for (int i = 0; i < 12; ++i)
        ids << f.addFile(QStringLiteral("/p/%1/beach-%2.jpg").arg(i % 2 ? "trip" : "home").arg(i), i + 1);
    // One confidence for each of ids[0] to ids[7], spread across the bands. ids[8] to ids[11] get
    // no prediction here.
    const double confidence[] = { 0.9, 0.5, 0.1, 0.3, 0.85, 0.2, 0.6, 0.95 };
    for (int i = 0; i < 8; ++i)
        f.addPrediction(ids[i], run, QStringLiteral("2026-05-02T00:00:0%1Z").arg(i), confidence[i],
            QStringLiteral("real"), QStringLiteral("ok"), i % 3 ? QStringLiteral("photo") : QStringLiteral("doc"));
    // ids[8] has a single prediction, and its status is vlm_error.
    f.addPrediction(
        ids[8], run, QStringLiteral("2026-05-02T00:00:00Z"), 0.9, QStringLiteral("real"), QStringLiteral("vlm_error"));
    // ids[0] and ids[5] are the rows that the Rotated match must pick.
    f.exec(QStringLiteral("UPDATE predictions SET orientation = 90 WHERE file_id IN (?, ?)"), { ids[0], ids[5] });
    f.addReview(ids[1], QStringLiteral("accept"), QStringLiteral("2026-05-03T00:00:00Z"));
    f.addReview(ids[2], QStringLiteral("reset"), QStringLiteral("2026-05-03T00:00:00Z"));
    f.addReview(ids[6], QStringLiteral("skip"), QStringLiteral("2026-05-03T00:00:00Z"));
    // ids[10] is marked missing, while ids[9] and ids[11] keep neither a prediction nor a review.
    f.exec(QStringLiteral("UPDATE files SET missing = 1 WHERE id = ?"), { ids[10] });
    return ids;
}

// No filter, a category, a query of three characters or more, and a one-character query.
QList<Filter> filters()
{
    Filter none;
    Filter category;
    category.category = QStringLiteral("doc");
    Filter query;
    query.query = QStringLiteral("trip");
    Filter shortQuery;
    shortQuery.query = QStringLiteral("p");
    return { none, category, query, shortQuery };
}

} // namespace

TEST(WindowQueries, RowsByIDAreTheListingsRows)
{
    StoreFixture f;
    const QList<qint64> ids = seedMixed(f);
    // Three asks: every id; a few ids out of listing order, including the missing file and 999,
    // which no file has; and none at all.
    const QList<QList<qint64>> asks = { ids, { ids[3], ids[0], ids[10], 999 }, {} };
    for (const Filter& filter : filters()) {
        const QList<LibraryItem> listing = await(f.db->fetchAllLibraryItems(filter));
        for (const QList<qint64>& ask : asks) {
            QList<LibraryItem> expected = listing;
            // The expected rows keep the listing's order and drop rows not asked for. Asked ids
            // that the listing lacks, such as the missing file and 999, simply give no row.
            expected.removeIf([&](const LibraryItem& i) { return !ask.contains(i.id); });
            EXPECT_EQ(await(WindowQueries::libraryRows(f.db, filter, ask)), expected)
                << filter.query.toStdString() << " " << ask.size();
        }
    }
}

TEST(WindowQueries, MatchingIDsPickWhatTheBulkOperationsActOn)
{
    StoreFixture f;
    seedMixed(f);
    using M = WindowQueries::Matching;
    // Each Matching value is paired with the rule over listed items that picks the same files, in
    // listing order.
    const std::pair<M, std::function<bool(const LibraryItem&)>> rules[] = {
        { M::All, [](const LibraryItem&) { return true; } },
        { M::Rotated, [](const LibraryItem& i) { return i.orientation != 0; } },
        { M::Undecided, [](const LibraryItem& i) { return !i.lastReviewAction && i.decision != DecisionKind::Skip; } },
    };
    for (const Filter& filter : filters()) {
        const QList<LibraryItem> listing = await(f.db->fetchAllLibraryItems(filter));
        const AppDatabase::ListingCounts counts = await(f.db->listingCounts(filter));
        for (const auto& [which, rule] : rules) {
            QList<qint64> expected;
            for (const LibraryItem& i : listing)
                if (rule(i))
                    expected << i.id;
            const QList<qint64> got = await(WindowQueries::matchingFileIDs(f.db, filter, which));
            EXPECT_EQ(got, expected) << filter.query.toStdString() << " " << int(which);
            if (which == M::Rotated) {
                // The count from listingCounts must agree with the ids that the bulk operation
                // gets.
                EXPECT_EQ(got.size(), counts.rotated);
            }
            if (which == M::Undecided) {
                EXPECT_EQ(got.size(), counts.undecided);
            }
        }
    }
}

// Looked up by id: no read of every file for a decision on a few.
TEST(WindowQueries, RowsByIDAreLookedUpByID)
{
    StoreFixture f;
    seedMixed(f);
    for (const Filter& filter : filters()) {
        // Ids 1 and 2, both seeded files.
        const Statements::Statement s = WindowQueries::libraryRowsStatement(filter, { 1, 2 });
        const QString plan = await(f.db->read([&](Connection& c) {
            QStringList lines;
            c.forEachRow(QStringLiteral("EXPLAIN QUERY PLAN ") + s.sql, s.args, [&](const Row& row) {
                lines << row.text(u"detail");
                return true;
            });
            return lines.join(QLatin1Char('\n'));
        }));
        // A line reading exactly "SCAN f" is a full pass over the files; the SEARCH line shows one
        // rowid lookup per id.
        EXPECT_FALSE(plan.split(QLatin1Char('\n')).contains(QStringLiteral("SCAN f"))) << plan.toStdString();
        EXPECT_TRUE(plan.contains(QStringLiteral("SEARCH f USING INTEGER PRIMARY KEY"))) << plan.toStdString();
    }
}

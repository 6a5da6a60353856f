#include "app/state/app_state.h"
#include "app_helpers.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// Files with the decisions auto, review, skip and none, a rotated one among them.
QList<qint64> seedFour(AppDatabase& db)
{
    const qint64 a = addFile(db, QStringLiteral("/p/auto.jpg"));
    const qint64 r = addFile(db, QStringLiteral("/p/review.jpg"));
    const qint64 s = addFile(db, QStringLiteral("/p/skip.jpg"));
    const qint64 n = addFile(db, QStringLiteral("/p/none.jpg"));
    addPrediction(db, a, 0.9, 90);
    addPrediction(db, r, 0.5);
    addPrediction(db, s, 0.1);
    return { a, r, s, n };
}

// What a full reload gives for the state's filter, read by a second state on the same store.
struct Fresh {
    QList<LibraryItem> rows;
    AppDatabase::ListingCounts counts;
};

Fresh freshReload(AppState& state)
{
    Fresh f;
    f.rows = state.database()->fetchLibraryItems(state.filter()).result();
    if (state.filter().decision)
        f.rows.removeIf([&](const LibraryItem& i) { return i.decision != *state.filter().decision; });
    f.counts = state.database()->listingCounts(state.filter()).result();
    return f;
}

} // namespace

// The views keep their delegates, their position and their current row: a decision on one
// file changes that file's row in the list model, it does not reset the model.
TEST(DecisionReload, ADecisionChangesItsRowsWithoutAReset)
{
    FakeLoader loader;
    auto state = bootedState(loader);
    const QList<qint64> ids = seedFour(*state->database());
    await(state->reloadLibrary());
    ASSERT_EQ(listedIDs(*state), ids);

    QAbstractItemModel* model = state->libraryModel();
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
    QSignalSpy removals(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy candidateResets(state->orientationCandidatesModel(), &QAbstractItemModel::modelReset);

    EXPECT_TRUE(await(state->recordDecision({ ids[1] }, ReviewActionKind::Accept)));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(removals.count(), 0);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(changes[0][1].value<QModelIndex>().row(), 1);
    EXPECT_EQ(state->library()[1].lastReviewAction, ReviewActionKind::Accept);
    EXPECT_EQ(state->library()[1].decision, DecisionKind::Accept);

    // The rotated file's decision changes its row in the candidates too, without a reset.
    EXPECT_TRUE(await(state->recordDecision({ ids[0] }, ReviewActionKind::Skip)));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(candidateResets.count(), 0);
    ASSERT_EQ(state->orientationCandidates().size(), 1);
    EXPECT_EQ(state->orientationCandidates()[0].lastReviewAction, ReviewActionKind::Skip);

    await(state->undoLast());
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(state->library()[0].lastReviewAction, ReviewActionKind::Reset);
}

// Whatever the filter, the rows and counts a decision leaves are those a full reload
// would read: a row leaves a decision filter it no longer passes and comes back at its
// place when an undo makes it pass again; a file the filter hides changes nothing listed.
TEST(DecisionReload, RowsAndCountsMatchAFullReload)
{
    FakeLoader loader;
    auto state = bootedState(loader);
    const QList<qint64> ids = seedFour(*state->database());
    const qint64 hidden = addFile(*state->database(), QStringLiteral("/elsewhere/x.jpg"));

    struct Case {
        const char* name;
        std::optional<DecisionKind> decision;
        QString query;
        QList<qint64> decide;
        ReviewActionKind action;
    };
    const Case cases[] = {
        { "no filter, one file", std::nullopt, {}, { ids[2] }, ReviewActionKind::Accept },
        { "no filter, three files", std::nullopt, {}, { ids[0], ids[1], ids[3] }, ReviewActionKind::Skip },
        { "review: the decided row leaves", DecisionKind::Review, {}, { ids[1] }, ReviewActionKind::Accept },
        { "skip: rows come in at their place", DecisionKind::Skip, {}, { ids[0], ids[3] }, ReviewActionKind::Skip },
        { "auto: a skipped row leaves", DecisionKind::Auto, {}, { ids[0] }, ReviewActionKind::Override },
        { "query: a file it hides", std::nullopt, QStringLiteral("/p/"), { hidden, ids[1] }, ReviewActionKind::Skip },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Filter f;
        f.decision = c.decision;
        f.query = c.query;
        state->setFilter(f);
        await(state->reloadLibrary());
        ASSERT_TRUE(await(state->recordDecision(c.decide, c.action)));
        Fresh fresh = freshReload(*state);
        EXPECT_EQ(state->library(), fresh.rows);
        EXPECT_EQ(state->listingCounts(), fresh.counts);
        await(state->undoLast());
        fresh = freshReload(*state);
        EXPECT_EQ(state->library(), fresh.rows);
        EXPECT_EQ(state->listingCounts(), fresh.counts);
    }
}

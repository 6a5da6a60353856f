#include "app/state/app_state.h"
#include "app_helpers.h"

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

// The store reads by category, query and person; the decision narrows the list by each
// row's computed decision after the read. Operations over the whole store ignore it.
TEST(LibraryFilter, DecisionNarrowsTheListedRows)
{
    FakeLoader loader;
    auto state = bootedState(loader);
    auto& db = *state->database();
    const qint64 autoFile = addFile(db, QStringLiteral("/p/auto.jpg"));
    const qint64 reviewFile = addFile(db, QStringLiteral("/p/review.jpg"));
    const qint64 skipFile = addFile(db, QStringLiteral("/p/skip.jpg"));
    const qint64 bare = addFile(db, QStringLiteral("/p/none.jpg"));
    addPrediction(db, autoFile, 0.9);
    addPrediction(db, reviewFile, 0.5);
    addPrediction(db, skipFile, 0.1);

    const std::pair<std::optional<DecisionKind>, QList<qint64>> rows[] = {
        { DecisionKind::Review, { reviewFile } },
        { DecisionKind::Auto, { autoFile } },
        { DecisionKind::Skip, { skipFile } },
        { DecisionKind::None, { bare } },
        { DecisionKind::Accept, {} },
        { std::nullopt, { autoFile, reviewFile, skipFile, bare } },
    };
    for (const auto& [decision, ids] : rows) {
        Filter f;
        f.decision = decision;
        state->setFilter(f);
        await(state->reloadLibrary());
        EXPECT_EQ(listedIDs(*state), ids) << (decision ? toText(*decision).toStdString() : "none");
    }

    // An accepted file leaves the review list at the reload the decision makes.
    Filter review;
    review.decision = DecisionKind::Review;
    state->setFilter(review);
    await(state->reloadLibrary());
    EXPECT_TRUE(await(state->recordDecision({ reviewFile }, ReviewActionKind::Accept)));
    EXPECT_TRUE(state->library().isEmpty());

    await(state->selectAll());
    EXPECT_EQ(state->selection().size(), 4);
}

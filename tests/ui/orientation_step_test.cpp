// The orientation step: texts by count, at most 50 tiles, accept all, and finishing itself.
#include "pipeline_fixture.h"
#include "ui/pipeline/orientation_step.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

using namespace test;

// Subtitles change with the count. The "more" line is empty up to 50 tiles and otherwise counts
// the rest: 60 gives 60 − 50 = 10.
TEST(OrientationStep, TextsFollowTheCount)
{
    EXPECT_EQ(OrientationStep::subtitleFor(0), QStringLiteral("Nothing tilted. Skip ahead."));
    EXPECT_TRUE(OrientationStep::subtitleFor(1).startsWith(QStringLiteral("We detected 1 image that look rotated. ")));
    EXPECT_TRUE(OrientationStep::subtitleFor(2).startsWith(QStringLiteral("We detected 2 images that look rotated. ")));
    const std::pair<int, const char*> more[] = { { 0, "" }, { 50, "" }, { 51, "…and 1 more" }, { 60, "…and 10 more" } };
    for (const auto& [n, text] : more)
        EXPECT_EQ(OrientationStep::moreTextFor(n), QString::fromUtf8(text)) << n;
    EXPECT_EQ(OrientationStep::badgeText(180), QStringLiteral("↻ 180°"));
}

// Sixty rotated images exceed the 50-tile cap. One primary action rotates all sixty, records a
// single undo entry and moves to Rename.
TEST(OrientationStep, AcceptAllTakesEveryCandidateAsOneUndoStep)
{
    TempDir dir;
    auto state = scannedState(dir, 60);
    for (const auto& item : state->library())
        addPrediction(*state->database(), item.id, PredictionFields { .orientation = 90 });
    // The state reads predictions only on reload.
    await(state->reloadLibrary());
    state->pipeline()->setCurrent(PipelineStep::Orientation);

    OrientationStep step;
    step.setApp(state.get());
    // Processes queued events so the step has counted candidates and filled its tiles.
    drainEvents();
    EXPECT_EQ(step.count(), 60);
    EXPECT_EQ(step.tiles()->rowCount(), OrientationStep::kMaxTiles);
    EXPECT_EQ(step.moreText(), QStringLiteral("…and 10 more"));
    EXPECT_TRUE(step.reviewOffered());
    EXPECT_EQ(step.primaryTitle(), QStringLiteral("Accept all rotations"));
    EXPECT_EQ(state->pipeline()->current(), PipelineStep::Orientation); // nothing happens on its own

    // The accept runs asynchronously, so the test waits for the pipeline to reach Rename.
    step.primary();
    ASSERT_TRUE(waitFor([&] { return state->pipeline()->current() == PipelineStep::Rename; }));
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Orientation), StepStatus::Complete);
    ASSERT_EQ(state->undoStack().size(), 1);
    EXPECT_EQ(state->undoStack()[0].fileIDs.size(), 60);
}

// With no predictions the count is 0. The step offers Continue and no review, and after queued
// events run it completes itself and moves to Rename.
TEST(OrientationStep, NothingRotatedFinishesTheStep)
{
    TempDir dir;
    auto state = scannedState(dir, 2);
    state->pipeline()->setCurrent(PipelineStep::Orientation);
    OrientationStep step;
    step.setApp(state.get());
    EXPECT_EQ(step.primaryTitle(), QStringLiteral("Continue"));
    EXPECT_FALSE(step.reviewOffered());
    drainEvents();
    EXPECT_EQ(state->pipeline()->current(), PipelineStep::Rename);
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Orientation), StepStatus::Complete);
}

// Review drops only the decision filter and keeps the query. It clears the selection, opens focus
// mode and leaves Orientation pending.
TEST(OrientationStep, ReviewOpensTheReviewerWithoutADecisionFilter)
{
    AppState state;
    Filter filter;
    filter.decision = DecisionKind::Review;
    filter.query = QStringLiteral("beach");
    state.setFilter(filter);
    state.setSelection({ 1, 2 });
    OrientationStep step;
    step.setApp(&state);
    step.review();
    EXPECT_FALSE(state.filter().decision.has_value());
    EXPECT_EQ(state.filter().query, QStringLiteral("beach"));
    EXPECT_TRUE(state.selection().isEmpty());
    EXPECT_TRUE(state.focusOpen());
    EXPECT_EQ(state.pipeline()->statusOf(PipelineStep::Orientation), StepStatus::Pending);
}

} // namespace
} // namespace tavik

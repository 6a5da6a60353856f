/*
 * Checks the step-tracking model: where it starts, how advance moves through the steps depending
 * on whether dedupe is on, and which calls emit currentChanged or statusChanged. Advancing never
 * emits statusChanged. mark emits on every call, even when it repeats a status, while setStatus
 * with an unchanged map emits nothing.
 */
#include "model/pipeline_model.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tavik;

TEST(PipelineModel, StartsAtIngestWithEveryStepPending)
{
    PipelineModel m;
    EXPECT_EQ(m.current(), PipelineStep::Ingest);
    EXPECT_EQ(m.status().size(), 5u);
    for (auto step : allPipelineSteps())
        EXPECT_EQ(m.statusOf(step), StepStatus::Pending);
    EXPECT_FALSE(m.dedupeEnabled());
}

TEST(PipelineModel, AdvanceWithAndWithoutDedupe)
{
    struct Case {
        bool dedupe;
        QList<PipelineStep> visits;
    };
    // Without dedupe, advance goes from Rename straight to Apply. At Apply it stays put, which is
    // why each list ends on a repeat.
    const std::vector<Case> cases = {
        {false, {PipelineStep::Orientation, PipelineStep::Rename, PipelineStep::Apply, PipelineStep::Apply}},
        {true, {PipelineStep::Orientation, PipelineStep::Rename, PipelineStep::Dedupe, PipelineStep::Apply}},
    };
    for (const auto& c : cases) {
        PipelineModel m;
        m.setDedupeEnabled(c.dedupe);
        QSignalSpy status(&m, &PipelineModel::statusChanged);
        for (auto expected : c.visits) {
            m.advance();
            EXPECT_EQ(m.current(), expected);
        }
        // Moving the current step never touches any status.
        EXPECT_EQ(status.count(), 0);
    }
}

TEST(PipelineModel, DedupeSwitchedOffWhileOnIt)
{
    PipelineModel m;
    m.setCurrent(PipelineStep::Dedupe);
    // Turning dedupe off does not move the current step off Dedupe, and the next advance still
    // lands on Apply.
    m.setDedupeEnabled(false);
    EXPECT_EQ(m.current(), PipelineStep::Dedupe);
    m.advance();
    EXPECT_EQ(m.current(), PipelineStep::Apply);
}

TEST(PipelineModel, Notifications)
{
    PipelineModel m;
    m.setCurrent(PipelineStep::Apply);
    QSignalSpy current(&m, &PipelineModel::currentChanged);
    QSignalSpy status(&m, &PipelineModel::statusChanged);
    // At the last step advance changes nothing, so no currentChanged is emitted.
    m.advance();
    EXPECT_EQ(current.count(), 0);
    m.mark(PipelineStep::Rename, StepStatus::Complete);
    // Repeating the same status still emits, unlike setStatus below, which emits nothing for an
    // unchanged map.
    m.mark(PipelineStep::Rename, StepStatus::Complete);
    EXPECT_EQ(status.count(), 2);
    EXPECT_EQ(m.current(), PipelineStep::Apply);
    m.setStatus(m.status());
    EXPECT_EQ(status.count(), 2);
}

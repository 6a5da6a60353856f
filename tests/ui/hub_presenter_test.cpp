// The hub presenter on a real application state: card clicks, Stop, start fresh.
#include "support/temp_dir.h"
#include "ui/hub/hub_presenter.h"
#include "ui/hub/job_card_presenter.h"
#include "ui_helpers.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

TEST(HubPresenter, CardClicksSetTheirFlags)
{
    auto state = test::bootedState();
    HubPresenter hub;
    hub.setApp(state.get());
    // Nothing scanned: every card is off, and a click on one does nothing.
    hub.activate(int(HubCardKind::People));
    EXPECT_FALSE(state->peopleSheetOpen());
    EXPECT_EQ(hub.content(), "cards");
    EXPECT_FALSE(hub.showPipelineRow());
    EXPECT_TRUE(hub.stubBanner());

    test::TempDir dir;
    test::writeImages(dir.file(QStringLiteral("Scans")), 2);
    state->startScan(dir.file(QStringLiteral("Scans")));
    EXPECT_EQ(hub.content(), "scanJob");
    ASSERT_TRUE(test::waitFor([&] { return !state->ingestRunning(); }));
    hub.shown();
    ASSERT_TRUE(test::waitFor([&] { return state->stats().totalFiles == 2; }));
    EXPECT_EQ(hub.content(), "cards");
    EXPECT_TRUE(hub.showPipelineRow());

    hub.activate(int(HubCardKind::People));
    EXPECT_TRUE(state->peopleSheetOpen());
    hub.activate(int(HubCardKind::Dedupe));
    EXPECT_TRUE(state->pipeline()->dedupeEnabled());
    EXPECT_EQ(state->pipeline()->current(), PipelineStep::Dedupe);
    EXPECT_TRUE(state->openDetailPipeline());
    state->setOpenDetailPipeline(false);
    hub.openDetailPipeline();
    EXPECT_EQ(state->pipeline()->current(), PipelineStep::Orientation);
    EXPECT_TRUE(state->openDetailPipeline());
    // Stub-classified rows only: review and apply stay off.
    hub.activate(int(HubCardKind::Review));
    hub.activate(int(HubCardKind::Apply));
    EXPECT_FALSE(state->focusOpen());
    EXPECT_FALSE(state->applySheetOpen());
    EXPECT_EQ(hub.startFreshMessage(),
        "This deletes the local database (2 files, predictions, review actions, apply log) and the thumbnail cache. "
        "Your source photos and any already-organized folder are NOT touched. The loaded model stays in memory.");
}

TEST(HubPresenter, StopShowsStoppingUntilTheScanEnds)
{
    auto state = test::bootedState();
    HubPresenter hub;
    hub.setApp(state.get());
    JobCardPresenter card;
    card.setApp(state.get());
    test::TempDir dir;
    test::writeImages(dir.file(QStringLiteral("Scans")), 3);
    state->startScan(dir.file(QStringLiteral("Scans")));
    ASSERT_EQ(hub.content(), "scanJob");
    EXPECT_EQ(card.processed(), 0);
    EXPECT_EQ(card.total(), 1);
    EXPECT_TRUE(card.message().startsWith(QStringLiteral("walking — ")));

    card.stop();
    EXPECT_EQ(card.stopLabel(), "Stopping…");
    EXPECT_FALSE(card.stopEnabled());
    ASSERT_TRUE(test::waitFor([&] { return !state->ingestRunning(); }));
    EXPECT_EQ(hub.content(), "cards");
    EXPECT_EQ(card.stopLabel(), "Stop");
}

TEST(HubPresenter, StartFreshWaitsForARunningApply)
{
    auto state = test::bootedState();
    HubPresenter hub;
    hub.setApp(state.get());
    test::TempDir dir;
    test::writeImages(dir.file(QStringLiteral("Scans")), 2);
    state->startScan(dir.file(QStringLiteral("Scans")));
    ASSERT_TRUE(test::waitFor([&] { return !state->ingestRunning(); }));
    EXPECT_TRUE(hub.startFreshEnabled());

    state->startApply(true, false, false);
    ASSERT_TRUE(state->applyRunning());
    EXPECT_FALSE(hub.startFreshEnabled());
    // The alert's button is refused too while the copy runs.
    hub.startFresh();
    EXPECT_FALSE(state->library().isEmpty());
    ASSERT_TRUE(test::waitFor([&] { return !state->applyRunning(); }));
    EXPECT_TRUE(hub.startFreshEnabled());
    hub.startFresh();
    ASSERT_TRUE(test::waitFor([&] { return state->library().isEmpty(); }));
}

} // namespace
} // namespace tavik

// The hub presenter on a real application state: card clicks, Stop, start fresh.
#include "support/temp_dir.h"
#include "ui/hub/hub_presenter.h"
#include "ui/hub/job_card_presenter.h"
#include "ui/people/people_sheet.h"
#include "ui/pipeline/desktop_open.h"
#include "ui/services/window_notice.h"
#include "ui_helpers.h"
#include "util/logger.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

namespace tavik {
namespace {

// What a previous session's classification found is read from the store: a presenter
// made after a restart (no ingest progress in this session) still names the unread
// answers, and a classification that reads answers takes the message away.
TEST(HubPresenter, UnreadAnswersOutliveARestart)
{
    auto state = test::bootedState();
    test::TempDir dir;
    test::writeImages(dir.file(QStringLiteral("Scans")), 3);
    state->startScan(dir.file(QStringLiteral("Scans")));
    ASSERT_TRUE(test::waitFor([&] { return !state->ingestRunning(); }));
    auto db = state->database();
    db->write([](Connection& c) {
          c.execute(QStringLiteral("INSERT INTO runs(kind, started_at, finished_at, status) "
                                   "VALUES ('process', '2026-01-01T00:00:00Z', '2026-01-01T00:01:00Z', 'ok')"));
          const qint64 run = c.lastInsertRowId();
          c.execute(QStringLiteral("INSERT INTO predictions(file_id, run_id, raw_json, model_id, created_at, status, "
                                   "error) SELECT id, ?, 'no labels here', 'some/model', '2026-01-01T00:00:30Z', "
                                   "'parse_error', 'JSON parse failed' FROM files"),
              { run });
      }).waitForFinished();

    HubPresenter hub;
    hub.setApp(state.get());
    ASSERT_TRUE(test::waitFor([&] { return !hub.failedJobMessage().isEmpty(); }));
    EXPECT_EQ(hub.failedJobMessage(), "The model's answers could not be read: 3 of 3 photos got no label.");

    // The stub reads its own answers: the newest run has readable ones.
    state->startClassify();
    ASSERT_TRUE(test::waitFor([&] { return !state->classifyRunning(); }));
    ASSERT_TRUE(test::waitFor([&] { return hub.failedJobMessage().isEmpty(); }));
}

// A scan that could not record a file says so on the hub with the log one click away.
TEST(HubPresenter, ScanProblemsOfferTheLog)
{
    auto state = test::bootedState();
    HubPresenter hub;
    hub.setApp(state.get());
    test::TempDir dir;
    const QString folder = dir.file(QStringLiteral("Scans"));
    test::writeImages(folder, 2);
    // Under a photo's name something the scan cannot hash: a file it leaves out.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe.jpg")).constData(), 0600), 0);
    state->startScan(folder);
    ASSERT_TRUE(test::waitFor([&] { return !state->ingestRunning(); }));
    EXPECT_EQ(hub.jobProblems(), "1 of 3 files could not be recorded. The log names each one.");

    QStringList opened;
    DesktopOpen::setOpener([&](const QString& path) {
        opened.append(path);
        return true;
    });
    hub.openLog();
    DesktopOpen::setOpener({});
    EXPECT_EQ(opened, QStringList { Logger::shared().path() });

    // Where nothing opens it, the window's notice names the path.
    DesktopOpen::setOpener([](const QString&) { return false; });
    hub.openLog();
    DesktopOpen::setOpener({});
    EXPECT_TRUE(WindowNotice::shared().shown());
    EXPECT_EQ(WindowNotice::shared().path(), Logger::shared().path());
    WindowNotice::shared().dismiss();

    // Another job leaves the scan's line in place; only the next scan replaces it.
    state->startClassify();
    ASSERT_TRUE(test::waitFor([&] { return !state->classifyRunning(); }));
    EXPECT_EQ(hub.jobProblems(), "1 of 3 files could not be recorded. The log names each one.");
    ASSERT_EQ(::unlink(QFile::encodeName(folder + QStringLiteral("/pipe.jpg")).constData()), 0);
    state->startScan(folder);
    ASSERT_TRUE(test::waitFor([&] { return !state->ingestRunning(); }));
    EXPECT_TRUE(hub.jobProblems().isEmpty());
}

} // namespace
} // namespace tavik

namespace tavik {
namespace {

// A face detection that could not read a photo says so on the people sheet, with the log
// to open, instead of claiming every photo was scanned; the hub keeps the same line until
// the next face detection, and the log gives the same counts.
TEST(HubPresenter, AFaceRunThatCannotReadAPhotoSaysSoOnTheSheetAndTheHub)
{
    auto state = test::bootedState();
    test::TempDir dir;
    const QString folder = dir.file(QStringLiteral("Scans"));
    test::writeImages(folder, 2);
    state->startScan(folder);
    ASSERT_TRUE(test::waitFor([&] { return !state->ingestRunning(); }));
    // One photo changes after the scan: the face reader refuses it.
    {
        QFile changed(folder + QStringLiteral("/") + QDir(folder).entryList(QDir::Files).first());
        ASSERT_TRUE(changed.open(QIODevice::Append));
        changed.write("more bytes");
    }
    HubPresenter hub;
    hub.setApp(state.get());
    PeopleSheet sheet;
    sheet.setApp(state.get());
    EXPECT_FALSE(sheet.offerLog());

    state->startFaceIndex();
    ASSERT_TRUE(test::waitFor([&] { return !state->faceIndexRunning(); }));
    ASSERT_TRUE(state->faceTally());
    EXPECT_EQ(*state->faceTally(), (JobTally { 2, 1, 0, 1, 0, 0, false }));
    EXPECT_EQ(sheet.detectHint(),
        "1 photo could not be read (the log names each one); a rescan picks up files that changed.");
    EXPECT_TRUE(sheet.offerLog());
    EXPECT_EQ(
        hub.jobProblems(), "Face detection: 1 of 2 photos searched, 1 could not be read. The log names each one.");
    EXPECT_TRUE(test::logContents().contains(
        QStringLiteral("face index finished. Face detection: 1 of 2 photos searched, 1 could not be read.")));
}

} // namespace
} // namespace tavik

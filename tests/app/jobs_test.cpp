/*
 * Exercises the app state's background jobs (scanning, classifying and face indexing) through
 * start, cancel, refusal and failure, checking progress values, pipeline step status, the hub busy
 * marker and the log. Each test boots a state with a classifier factory, starts a job, then spins
 * the event loop until the job's running flag drops before checking where it ended. GatedModel
 * blocks every classify call on a condition variable until open() is called. That lets a test hold
 * one classification in flight while it tries a second start, runs a scan beside it and cancels
 * it.
 */
#include "app/state/app_state.h"
#include "app_helpers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// A classifier that holds every call until the test lets it go.
class GatedModel final : public Classifier {
public:
    // Counts the call and wakes waiters before blocking, so a test spinning on calls() sees the
    // call arrive while it is still held. The stop token is ignored, so a cancel can only take
    // effect once open() lets the call return. The reply is a fixed JSON result with confidence
    // 0.9.
    QString classify(const QString&, const std::optional<QString>&, std::stop_token) override
    {
        std::unique_lock lock(m_mutex);
        ++m_calls;
        m_cv.notify_all();
        // The wait releases the mutex while blocked, so open() and calls() can lock it from the
        // test thread. The predicate makes spurious wakeups loop back into waiting.
        m_cv.wait(lock, [this] { return m_open; });
        return QStringLiteral(R"({"category":"photo","sublabel":"x","caption":"c","date_guess":null,)"
                              R"("ocr_text":"","orientation":0,"confidence":0.9})");
    }
    QString modelID() const override { return QStringLiteral("gated"); }
    QString promptVersion() const override { return QStringLiteral("v5-exemplars"); }
    // Sets the flag under the mutex before notifying, so a waiting call cannot miss it. The gate
    // never closes again, so every later call returns at once.
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    int calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    // Mutable so the const calls() can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
    int m_calls = 0;
};

// Keeps one shared model so the test holds the same instance the state loads, and can open it or
// read its call count.
struct GatedLoader {
    std::shared_ptr<GatedModel> model = std::make_shared<GatedModel>();
    ClassifierFactory factory()
    {
        // The lambda captures its own copy of the pointer and ignores the path, progress callback
        // and stop token. Every load returns this one instance.
        auto m = model;
        return [m](const QString&, std::function<void(double)>, std::stop_token) -> std::shared_ptr<Classifier> {
            return m;
        };
    }
};

// Deletes the support folder so the boot starts from an empty store. It waits for bootstrap, then
// spins until the classifier has loaded, so a later startClassify finds the gated model ready.
std::unique_ptr<AppState> bootedWithGatedModel(GatedLoader& loader)
{
    QDir(AppState::makeSupportFolder()).removeRecursively();
    auto state = std::make_unique<AppState>(loader.factory());
    await(state->bootstrap());
    spinUntil([&] { return !state->classifierLoading(); });
    return state;
}

} // namespace

TEST(ScanJob, ScansRecordsAndEndsCleanly)
{
    TempDir dir;
    const QString scans = dir.file(QStringLiteral("Scans"));
    writeImages(scans, 7);
    FakeLoader loader;
    auto state = bootedState(loader);
    QList<IngestProgress> seen;
    // Connected before the start, so seen[0] is the Walking value that startScan reports before
    // any event is processed.
    QObject::connect(state.get(), &AppState::ingestChanged, [&] { seen.append(state->ingest()); });

    state->startScan(scans);
    // Right after the start.
    EXPECT_EQ(seen.value(0), (IngestProgress { IngestPhase::Walking, 0, 0, scans, std::nullopt }));
    // The busy marker and the Running step are set synchronously by startScan; the worker has not
    // reported anything yet.
    EXPECT_EQ(state->hubBusy(), HubAction::Scan);
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Ingest), StepStatus::Running);
    EXPECT_EQ(state->sourceFolder(), scans);
    // No output folder was chosen, so it defaults to "Organized" beside the scanned folder.
    EXPECT_EQ(state->organizedFolder(), dir.file(QStringLiteral("Organized")));
    // The worker's posted progress only lands while the event loop spins.
    spinUntil([&] { return !state->ingestRunning(); });

    EXPECT_EQ(state->ingest().phase, IngestPhase::Done);
    EXPECT_EQ(state->ingest().message, QStringLiteral("Scanned 7 files"));
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Ingest), StepStatus::Complete);
    EXPECT_EQ(state->library().size(), 7);
    EXPECT_EQ(state->stats().totalFiles, 7);
    EXPECT_FALSE(state->hubBusy().has_value());
    EXPECT_FALSE(state->ingestCanceling());
    // One thumbnail file lands in the cache for each of the 7 images.
    EXPECT_EQ(QDir(state->thumbCache()).entryList(QDir::Files).size(), 7);
}

TEST(ScanJob, AnOutputFolderAlreadyChosenStays)
{
    TempDir dir;
    FakeLoader loader;
    auto state = bootedState(loader);
    // Chosen before the scan, so the scan must not replace it with the sibling default.
    state->setOrganizedFolderText(dir.file(QStringLiteral("mine")));
    await(state->scanFolder(dir.file(QStringLiteral("Scans"))));
    EXPECT_EQ(state->organizedFolder(), dir.file(QStringLiteral("mine")));
}

// Every value the worker posted lands before the end steps run.
TEST(ScanJob, AnEmptyFolderReportsEveryValueBeforeTheEnd)
{
    TempDir dir;
    const QString empty = dir.file(QStringLiteral("empty"));
    QDir().mkpath(empty);
    FakeLoader loader;
    auto state = bootedState(loader);
    // Started before the connections; the comment below explains why no value is lost.
    state->startScan(empty);
    // Nothing the worker posts can land before the event loop runs again.
    QStringList events;
    QObject::connect(state.get(), &AppState::ingestChanged,
        [&] { events.append(QStringLiteral("progress ") + state->ingest().message); });
    QObject::connect(state->pipeline(), &PipelineModel::statusChanged,
        [&] { events.append(QStringLiteral("step ") + toText(state->pipeline()->statusOf(PipelineStep::Ingest))); });
    QObject::connect(state.get(), &AppState::ingestTaskChanged, [&] { events.append(QStringLiteral("ended")); });
    spinUntil([&] { return !state->ingestRunning(); });
    const QStringList expected = {
        QStringLiteral("progress Walking ") + empty,
        QStringLiteral("progress Found 0 files"),
        QStringLiteral("progress Scanned 0 files"),
        QStringLiteral("progress Scanned 0 files"), // the end step sets the phase
        QStringLiteral("step complete"),
        QStringLiteral("ended"),
    };
    // The order proves that every worker value, then the step status, lands before the task-ended
    // signal.
    EXPECT_EQ(events, expected);
    EXPECT_EQ(state->ingest(), (IngestProgress { IngestPhase::Done, 0, 0, QStringLiteral("Scanned 0 files"), {} }));
}

// The cancel comes before the event loop runs, so the worker stops inside the file loop. The step
// ends Skipped rather than Complete, and no duplicate grouping runs.
TEST(ScanJob, StoppedInTheFileLoop)
{
    TempDir dir;
    writeImages(dir.file(QStringLiteral("Scans")), 30);
    FakeLoader loader;
    auto state = bootedState(loader);
    state->startScan(dir.file(QStringLiteral("Scans")));
    state->cancelIngest();
    EXPECT_TRUE(state->ingestCanceling());
    // Taken after the cancel, so an equal value later shows the canceled scan changed no duplicate
    // groups.
    const auto groupsBefore = state->duplicates();
    spinUntil([&] { return !state->ingestRunning(); });
    EXPECT_EQ(state->ingest().phase, IngestPhase::Done);
    EXPECT_EQ(state->ingest().message, QStringLiteral("Canceled"));
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Ingest), StepStatus::Skipped);
    EXPECT_FALSE(state->ingestCanceling());
    EXPECT_FALSE(state->hubBusy().has_value());
    EXPECT_EQ(state->duplicates(), groupsBefore);
    // Exactly one line, so the cancel is logged once and not once per file.
    EXPECT_EQ(logContents().count(QLatin1String("INFO  scan canceled")), 1);
}

TEST(ScanJob, StoppedDuringThumbnailsEndsLikeASuccess)
{
    TempDir dir;
    writeImages(dir.file(QStringLiteral("Scans")), 40);
    FakeLoader loader;
    auto state = bootedState(loader);
    // Canceling at processed == 40 in Hashing lands after the last file, so the scan still
    // completes, keeps all 40 records and logs no cancel.
    QObject::connect(state.get(), &AppState::ingestChanged, [&] {
        // The file loop has reported its last file: the thumbnail pass is next.
        if (state->ingest().processed == 40 && state->ingest().phase == IngestPhase::Hashing)
            state->cancelIngest();
    });
    await(state->scanFolder(dir.file(QStringLiteral("Scans"))));
    EXPECT_EQ(state->ingest().phase, IngestPhase::Done);
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Ingest), StepStatus::Complete);
    EXPECT_EQ(state->library().size(), 40);
    EXPECT_FALSE(logContents().contains(QLatin1String("scan canceled")));
}

// A failed scan puts its step back to pending (no job is behind it) and keeps the message.
TEST(ScanJob, AFailedScanLeavesNoRunningStep)
{
    TempDir dir;
    FakeLoader loader;
    auto state = bootedState(loader);
    // A trigger that aborts every insert into runs makes the scan fail at its first database
    // write. The error text then carries the trigger's message.
    state->database()
        ->write([](Connection& c) {
            c.execute(QStringLiteral("CREATE TRIGGER no_runs BEFORE INSERT ON runs BEGIN SELECT RAISE(ABORT, "
                                     "'runs are closed'); END"));
        })
        .waitForFinished();
    await(state->scanFolder(dir.path()));
    EXPECT_TRUE(state->ingest().message.startsWith(QLatin1String("Error: SQLite error")));
    EXPECT_TRUE(state->ingest().message.contains(QLatin1String("runs are closed")));
    // Pending, not Running or Skipped, since no job is left behind the step.
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Ingest), StepStatus::Pending);
    EXPECT_FALSE(state->hubBusy().has_value());
    EXPECT_FALSE(state->ingestRunning());
    EXPECT_TRUE(logContents().contains(QLatin1String("ERROR scan failed: SQLite error")));
}

TEST(ClassifyJob, StartsClassifiesAndReopensTheRenameStep)
{
    TempDir dir;
    writeImages(dir.file(QStringLiteral("Scans")), 3);
    FakeLoader loader;
    auto state = bootedState(loader);
    await(state->scanFolder(dir.file(QStringLiteral("Scans"))));
    // Marked Complete first, so the Pending check below proves classifying reopens the Rename
    // step.
    state->pipeline()->mark(PipelineStep::Rename, StepStatus::Complete);
    state->startClassify();
    // startClassify sets this progress synchronously, before the worker runs.
    EXPECT_EQ(state->ingest(), (IngestProgress { IngestPhase::Classifying, 0, 0, QStringLiteral("Starting"), {} }));
    EXPECT_EQ(state->hubBusy(), HubAction::Classify);
    spinUntil([&] { return !state->classifyRunning(); });
    EXPECT_EQ(state->ingest().phase, IngestPhase::Done);
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Rename), StepStatus::Pending);
    // All 3 scanned images get a real classification from the fake loader.
    EXPECT_EQ(state->stats().classifiedReal, 3);
    EXPECT_FALSE(state->hubBusy().has_value());
}

// A second start of a running kind is refused: it would overwrite the running job's handle.
TEST(ClassifyJob, ASecondStartIsRefusedAndTheBusyMarkerFollowsTheRunningJobs)
{
    TempDir dir;
    writeImages(dir.file(QStringLiteral("Scans")), 3);
    GatedLoader loader;
    auto state = bootedWithGatedModel(loader);
    await(state->scanFolder(dir.file(QStringLiteral("Scans"))));

    state->startClassify();
    // Waiting for the first call proves the job is running and blocked inside the gated model.
    spinUntil([&] { return loader.model->calls() == 1; });
    // The handle is saved so the equal id after classifyAll proves the refused start left the
    // running job's handle untouched.
    const qint64 handle = state->classifyTask()->id();
    await(state->classifyAll());
    EXPECT_EQ(state->classifyTask()->id(), handle);
    EXPECT_TRUE(
        logContents().contains(QLatin1String("WARN  classifyAll refused: a classification is already running")));

    // A scan that starts and ends meanwhile leaves the marker on the job still running.
    await(state->scanFolder(dir.file(QStringLiteral("Scans"))));
    EXPECT_EQ(state->hubBusy(), HubAction::Classify);

    // Canceling stays true while the call is blocked and only clears when the job ends.
    state->cancelClassify();
    EXPECT_TRUE(state->classifyCanceling());
    // Releases the blocked call. The job then sees the cancel and stops before a second file, so
    // calls() stays at 1.
    loader.model->open();
    spinUntil([&] { return !state->classifyRunning(); });
    EXPECT_EQ(loader.model->calls(), 1);
    EXPECT_EQ(state->ingest().message, QStringLiteral("Canceled"));
    EXPECT_EQ(state->ingest().phase, IngestPhase::Done);
    EXPECT_FALSE(state->classifyCanceling());
    EXPECT_FALSE(state->hubBusy().has_value());
    EXPECT_EQ(logContents().count(QLatin1String("INFO  classify canceled")), 1);
}

TEST(ScanJob, ASecondScanIsRefused)
{
    TempDir dir;
    writeImages(dir.file(QStringLiteral("Scans")), 20);
    FakeLoader loader;
    auto state = bootedState(loader);
    // Twenty files keep this scan running when the second request arrives.
    state->startScan(dir.file(QStringLiteral("Scans")));
    const qint64 handle = state->ingestTask()->id();
    // The refused scan leaves the source folder and task handle as they were, and the first scan
    // still records all 20 files.
    await(state->scanFolder(dir.file(QStringLiteral("Other"))));
    EXPECT_EQ(state->sourceFolder(), dir.file(QStringLiteral("Scans")));
    EXPECT_EQ(state->ingestTask()->id(), handle);
    EXPECT_TRUE(logContents().contains(QLatin1String("WARN  scanFolder refused: a scan is already running")));
    spinUntil([&] { return !state->ingestRunning(); });
    EXPECT_EQ(state->library().size(), 20);
}

TEST(FaceJob, AnEmptyLibraryPassesThroughItsMessagesAndEnds)
{
    FakeLoader loader;
    auto state = bootedState(loader);
    QStringList messages;
    QObject::connect(state.get(), &AppState::faceProgressChanged, [&] {
        if (state->faceProgress())
            messages.append(state->faceProgress()->message);
    });
    // With no faces to index, the job still reports "Starting" first and clears faceProgress to
    // empty when it ends.
    state->startFaceIndex();
    EXPECT_EQ(state->hubBusy(), HubAction::FaceIndex);
    EXPECT_TRUE(state->faceIndexRunning());
    spinUntil([&] { return !state->faceIndexRunning(); });
    EXPECT_EQ(messages.value(0), QStringLiteral("Starting"));
    EXPECT_FALSE(state->faceProgress().has_value());
    EXPECT_FALSE(state->hubBusy().has_value());
    state->cancelFaceIndex(); // nothing runs: changes nothing
    EXPECT_FALSE(state->faceIndexRunning());
}

// The ingest step: its two forms, the folder it starts, and a Stop that stops what runs.
#include "pipeline_fixture.h"
#include "ui/pipeline/ingest_step.h"

#include <QDir>
#include <condition_variable>
#include <gtest/gtest.h>

namespace tavik {
namespace {

using namespace test;

// Answers only when its job is stopped, so a classification stays running.
class StallingModel final : public Classifier {
public:
    // Blocks until the job's stop token is requested: the predicate is always false and the mutex
    // and condition variable are local, so no notify can wake it. It then returns an empty string.
    QString classify(const QString&, const std::optional<QString>&, std::stop_token stop) override
    {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
        return {};
    }
    QString modelID() const override { return QStringLiteral("stalling"); }
    QString promptVersion() const override { return QStringLiteral("v5-exemplars"); }
};

// The idle form has no source, no destination and no Continue offer. Scanning a folder with one
// image offers Continue, which moves the pipeline to Orientation and marks Ingest complete.
TEST(IngestStep, IdleFormContinuesWithTheLibrary)
{
    TempDir dir;
    auto state = bootedState();
    IngestStep step;
    step.setApp(state.get());
    EXPECT_FALSE(step.running());
    EXPECT_EQ(step.title(), QStringLiteral("Add a folder to start"));
    EXPECT_FALSE(step.continueOffered());
    EXPECT_TRUE(step.sourceText().isEmpty());
    EXPECT_TRUE(step.destinationText().isEmpty());

    // One image in Scans is what makes the finished scan's title read "1 existing files".
    writeImages(dir.file(QStringLiteral("Scans")), 1);
    step.ingestFolder(QUrl::fromLocalFile(dir.file(QStringLiteral("Scans"))));
    // The default destination shows before the scan has done anything.
    EXPECT_EQ(step.destinationText(), dir.file(QStringLiteral("Organized")));
    EXPECT_TRUE(step.running());
    // waitFor polls until the scan ends. ASSERT stops the test on a timeout, before checking texts
    // that only exist after a finished scan.
    ASSERT_TRUE(waitFor([&] { return !step.running(); }));
    EXPECT_EQ(step.sourceText(), dir.file(QStringLiteral("Scans")));
    EXPECT_EQ(step.continueTitle(), QStringLiteral("Continue with 1 existing files"));
    step.continueWithLibrary();
    EXPECT_EQ(state->pipeline()->current(), PipelineStep::Orientation);
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Ingest), StepStatus::Complete);
}

// A destination set before the scan wins over the default "Organized" folder beside the source.
TEST(IngestStep, AChosenFolderKeepsADestinationAlreadySet)
{
    TempDir dir;
    auto state = bootedState();
    state->setOrganizedFolder(dir.file(QStringLiteral("Elsewhere")));
    IngestStep step;
    step.setApp(state.get());
    // An empty URL starts nothing, so the step stays idle and the destination is not touched yet.
    step.ingestFolder(QUrl()); // a cancelled chooser
    EXPECT_FALSE(step.running());
    writeImages(dir.file(QStringLiteral("Scans")), 1);
    step.ingestFolder(QUrl::fromLocalFile(dir.file(QStringLiteral("Scans"))));
    EXPECT_EQ(step.destinationText(), dir.file(QStringLiteral("Elsewhere")));
    // Lets the scan end before dir and state go out of scope.
    ASSERT_TRUE(waitFor([&] { return !step.running(); }));
}

// A failed job shows its error on the idle form, not a running form with a dead Stop.
TEST(IngestStep, AFailedScanShowsItsErrorOnTheIdleForm)
{
    TempDir dir;
    auto state = bootedState();
    // The trigger makes every insert into runs abort with "runs are closed", so a scan fails when
    // it records its run.
    state->database()
        ->write([](Connection& c) {
            c.execute(QStringLiteral(
                "CREATE TRIGGER no_runs BEFORE INSERT ON runs BEGIN SELECT RAISE(ABORT, 'runs are closed'); END"));
        })
        .waitForFinished();
    IngestStep step;
    step.setApp(state.get());
    // The scan is started on the shared state, not through the step; the step learns of the
    // failure only from that state.
    await(state->scanFolder(dir.path()));
    EXPECT_NE(state->ingest().phase, IngestPhase::Done); // the phase the job failed in stays
    EXPECT_FALSE(step.running());
    EXPECT_EQ(step.title(), QStringLiteral("Add a folder to start"));
    // The error text carries the SQLite prefix and the trigger's own message.
    EXPECT_TRUE(step.errorText().startsWith(QStringLiteral("Error: SQLite error")));
    EXPECT_TRUE(step.errorText().contains(QStringLiteral("runs are closed")));
}

// Stop flips the button to a disabled "Stopping…" at once; the stop token then wakes StallingModel
// and the job ends as cancelled.
TEST(IngestStep, StopStopsARunningClassification)
{
    TempDir dir;
    writeImages(dir.file(QStringLiteral("Scans")), 2);
    // Removing the support folder makes bootstrap start from an empty one.
    QDir(AppState::makeSupportFolder()).removeRecursively();
    // The loader ignores its path, progress callback and stop token and always hands back a
    // StallingModel, so classification never finishes on its own.
    auto state = std::make_unique<AppState>(
        [](const QString&, std::function<void(double)>, std::stop_token) { return std::make_shared<StallingModel>(); });
    await(state->bootstrap());
    // Classification needs the loaded model, so the test waits for loading to end first.
    ASSERT_TRUE(waitFor([&] { return !state->classifierLoading(); }));
    await(state->scanFolder(dir.file(QStringLiteral("Scans"))));
    IngestStep step;
    step.setApp(state.get());

    state->startClassify();
    ASSERT_TRUE(step.running());
    EXPECT_EQ(step.title(), QStringLiteral("Ingesting your folder"));
    EXPECT_EQ(step.progressTotal(), 1); // nothing counted yet: 0 of 1
    EXPECT_EQ(step.progressMessage(), QStringLiteral("classifying — Starting"));
    EXPECT_EQ(step.stopTitle(), QStringLiteral("Stop"));
    EXPECT_TRUE(step.stopEnabled());
    step.stop();
    EXPECT_EQ(step.stopTitle(), QStringLiteral("Stopping…"));
    EXPECT_FALSE(step.stopEnabled());
    ASSERT_TRUE(waitFor([&] { return !step.running(); }));
    // A cancelled job reports "Canceled" as its message, and cancelling is not shown as an error.
    EXPECT_EQ(state->ingest().message, QStringLiteral("Canceled"));
    EXPECT_TRUE(step.errorText().isEmpty());
}

} // namespace
} // namespace tavik

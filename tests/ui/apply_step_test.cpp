// The apply step and its landing: what enables a run, the stored settings reaching it, and
// a landing that tells the run as it went.
#include "pipeline_fixture.h"
#include "ui/pipeline/apply_step.h"
#include "ui/pipeline/completion_landing.h"
#include "ui/pipeline/desktop_open.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace tavik {
namespace {

using namespace test;
using Outcome = CompletionLanding::Outcome;

TEST(ApplyStep, ADestinationEnablesTheRunButtons)
{
    TempDir dir;
    auto state = bootedState();
    ApplyStep step;
    step.setApp(state.get());
    EXPECT_FALSE(step.runEnabled());
    EXPECT_EQ(step.destinationText(), QStringLiteral("(set destination)"));
    step.chooseDestination(QUrl()); // cancelled
    EXPECT_FALSE(step.hasDestination());
    step.chooseDestination(QUrl::fromLocalFile(dir.file(QStringLiteral("Out"))));
    EXPECT_TRUE(step.runEnabled());
    EXPECT_EQ(step.destinationText(), dir.file(QStringLiteral("Out")));
    // The chosen folder is the settings' destination, so the next start shows it.
    EXPECT_EQ(state->preferences()->organizedPath(), dir.file(QStringLiteral("Out")));
    AppState nextStart;
    ApplyStep again;
    again.setApp(&nextStart);
    EXPECT_EQ(again.destinationText(), dir.file(QStringLiteral("Out")));
}

// An output folder that cannot be made: the pane says so at the destination and offers no
// run; a real run asked for all the same stops before its first copy and lands with that
// sentence, no counts and no folder to open, only another to choose, which brings the pane
// back with it.
TEST(ApplyStep, AFolderThatCannotBeMadeLandsWithTheReason)
{
    TempDir dir;
    auto state = scannedState(dir, 2);
    writeBytes(dir.file(QStringLiteral("a-file")), "not a folder");
    const QString blocked = dir.file(QStringLiteral("a-file/Organized"));
    const QString sentence = QStringLiteral("Tavik cannot create %1: Not a directory").arg(blocked);
    state->setOrganizedFolder(blocked);
    ApplyStep step;
    step.setApp(state.get());
    EXPECT_EQ(step.destinationError(), sentence);
    EXPECT_FALSE(step.runEnabled());

    EXPECT_FALSE(await(state->runApply(true, false, true)).has_value());
    EXPECT_FALSE(step.showLanding()); // a dry run stays on the pane
    EXPECT_EQ(step.destinationError(), sentence);

    EXPECT_FALSE(await(state->runApply(false, false, true)).has_value());
    ASSERT_TRUE(step.showLanding());
    CompletionLanding landing;
    landing.setApp(state.get());
    EXPECT_EQ(landing.outcome(), Outcome::Failed);
    EXPECT_EQ(landing.headline(), QStringLiteral("Nothing was copied"));
    EXPECT_EQ(landing.tone(), QStringLiteral("coral"));
    EXPECT_EQ(landing.sentence(), sentence);
    EXPECT_TRUE(landing.notes().isEmpty());
    EXPECT_TRUE(landing.tiles().isEmpty());
    EXPECT_TRUE(landing.logOffered());
    EXPECT_FALSE(landing.hasFolder());
    EXPECT_TRUE(landing.chooseOffered());
    EXPECT_FALSE(QFileInfo::exists(blocked));

    const QString out = dir.file(QStringLiteral("Out"));
    QDir().mkpath(out);
    landing.chooseDestination(QUrl::fromLocalFile(out));
    EXPECT_EQ(state->organizedFolder(), out);
    EXPECT_EQ(state->preferences()->organizedPath(), out);
    EXPECT_FALSE(step.showLanding());
    EXPECT_TRUE(step.destinationError().isEmpty());
    step.run(false);
    ASSERT_TRUE(waitFor([&] { return step.showLanding(); }));
    EXPECT_EQ(landing.outcome(), Outcome::Success);
    EXPECT_TRUE(landing.hasFolder());
    EXPECT_FALSE(landing.chooseOffered());

    // The landing names the folder its own run wrote, whatever the destination is now.
    state->setOrganizedFolder(dir.file(QStringLiteral("Not/there")));
    EXPECT_TRUE(landing.hasFolder());
    EXPECT_EQ(landing.folderText(), out);
    EXPECT_FALSE(landing.chooseOffered());
    // Its own folder gone, it is not offered to open; another can be chosen.
    ASSERT_TRUE(QDir().rename(out, out + QStringLiteral("-moved")));
    EXPECT_FALSE(landing.hasFolder());
    EXPECT_TRUE(landing.chooseOffered());

    // An existing folder that takes no file lands as one that cannot be made: another
    // folder to choose, none to open.
    ASSERT_TRUE(waitFor([&] { return !state->applyRunning(); }));
    state->setOrganizedFolder(QStringLiteral("/proc/self"));
    EXPECT_FALSE(step.runEnabled());
    EXPECT_FALSE(await(state->runApply(false, false, true)).has_value());
    ASSERT_TRUE(step.showLanding());
    EXPECT_EQ(landing.outcome(), Outcome::Failed);
    EXPECT_TRUE(landing.sentence().startsWith(QStringLiteral("Tavik cannot write to /proc/self: ")));
    EXPECT_FALSE(landing.hasFolder());
    EXPECT_TRUE(landing.chooseOffered());
}

// A folder the apply would refuse is not taken, and the step says why, as the apply sheet
// does; the destination before it stays.
TEST(ApplyStep, ARefusedDestinationSaysWhy)
{
    TempDir dir;
    auto state = scannedState(dir, 1);
    const QString scans = dir.file(QStringLiteral("Scans"));
    const QString out = dir.file(QStringLiteral("Out"));
    state->setOrganizedFolder(out);
    ApplyStep step;
    step.setApp(state.get());
    ASSERT_TRUE(step.runEnabled());
    ASSERT_TRUE(step.destinationError().isEmpty());

    struct Case {
        const char* name;
        QUrl chosen;
        QString error;
    };
    const Case cases[] = {
        { "relative", QUrl(QStringLiteral("photos/out")),
            QStringLiteral("The destination must be an absolute folder path.") },
        { "the scanned folder", QUrl::fromLocalFile(scans),
            QStringLiteral("The destination must lie outside the ingested folder %1.").arg(scans) },
        { "inside it", QUrl::fromLocalFile(scans + QStringLiteral("/Organized")),
            QStringLiteral("The destination must lie outside the ingested folder %1.").arg(scans) },
    };
    for (const Case& c : cases) {
        step.chooseDestination(c.chosen);
        EXPECT_EQ(step.destinationError(), c.error) << c.name;
        EXPECT_EQ(state->organizedFolderText(), out) << c.name;
        EXPECT_TRUE(step.runEnabled()) << c.name; // the destination kept is still good
    }
    step.chooseDestination(QUrl::fromLocalFile(dir.file(QStringLiteral("Elsewhere"))));
    EXPECT_TRUE(step.destinationError().isEmpty());
    EXPECT_EQ(state->organizedFolderText(), dir.file(QStringLiteral("Elsewhere")));

    // A destination set elsewhere that the apply would refuse blocks the run with its reason.
    state->setOrganizedFolder(scans + QStringLiteral("/Organized"));
    EXPECT_FALSE(step.runEnabled());
    EXPECT_EQ(
        step.destinationError(), QStringLiteral("The destination must lie outside the ingested folder %1.").arg(scans));
}

// Dry run, then the real run with the stored "auto-approved only" and "auto-rotate" off:
// the review file stays pending, nothing is turned, and the landing counts it all.
TEST(ApplyStep, DryRunThenRealRunWithTheStoredSettings)
{
    TempDir dir;
    auto state = scannedState(dir, 3);
    const QList<LibraryItem> files = state->library();
    addPrediction(*state->database(), files[0].id, PredictionFields { .orientation = 90 });
    addPrediction(*state->database(), files[1].id, PredictionFields { .confidence = 0.6 }); // review
    addPrediction(*state->database(), files[2].id, PredictionFields {});
    await(state->reloadLibrary());
    state->preferences()->setAutoOnly(true);
    state->preferences()->setAutoRotate(false);

    ApplyStep step;
    step.setApp(state.get());
    step.run(true);
    EXPECT_TRUE(step.working());
    EXPECT_FALSE(step.runEnabled()); // no second run while this one works
    ASSERT_TRUE(waitFor([&] { return !step.working(); }));
    EXPECT_FALSE(step.showLanding());
    // The preview counts what the real run below does: two copies, nothing turned.
    EXPECT_EQ(step.dryRunText(), QStringLiteral("Dry run preview — would copy: 2, skip: 0, rotate: 0"));
    EXPECT_FALSE(QDir(*state->organizedFolder()).exists());

    step.run(false);
    ASSERT_TRUE(waitFor([&] { return !step.working(); }));
    ASSERT_TRUE(step.showLanding());
    EXPECT_TRUE(step.dryRunText().isEmpty());
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Apply), StepStatus::Complete);

    CompletionLanding landing;
    landing.setApp(state.get());
    EXPECT_EQ(landing.outcome(), Outcome::Success);
    EXPECT_EQ(landing.headline(), QStringLiteral("All organized"));
    EXPECT_EQ(landing.sentence(), QStringLiteral("2 files copied to your organized folder. Originals untouched."));
    const QList<CompletionLanding::Tile> tiles = CompletionLanding::tilesOf(landing.report());
    const QList<CompletionLanding::Tile> expected = { { "Copied", 2, "mint" }, { "Rotated", 0, "accent" },
        { "Skipped", 0, "amber" }, { "Errors", 0, "textMuted" }, { "Pending", 1, "textPrimary" } };
    EXPECT_EQ(tiles, expected);
    EXPECT_EQ(landing.notes(), QStringList { "1 file still awaits review and was not copied." });

    QStringList opened;
    DesktopOpen::setOpener([&](const QString& path) {
        opened.append(path);
        return true;
    });
    landing.openFolder();
    DesktopOpen::setOpener({});
    EXPECT_EQ(opened, QStringList { *state->organizedFolder() });
    landing.rerun();
    EXPECT_FALSE(step.showLanding());
    EXPECT_TRUE(step.dryRunText().isEmpty());
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Apply), StepStatus::Complete);
}

// A copy that fails shows on the landing: the headline, the coral tile and the log.
TEST(ApplyStep, AFailedCopyShowsOnTheLanding)
{
    TempDir dir;
    auto state = scannedState(dir, 2);
    addPrediction(*state->database(), state->library()[0].id, PredictionFields {});
    addPrediction(*state->database(), state->library()[1].id, PredictionFields { .category = "travel" });
    // A file where the "Photos" folder must go: that copy cannot be made.
    QDir().mkpath(*state->organizedFolder());
    writeBytes(*state->organizedFolder() + QStringLiteral("/Photos"), "in the way");

    ApplyStep step;
    step.setApp(state.get());
    step.run(false);
    ASSERT_TRUE(waitFor([&] { return step.showLanding(); }));
    CompletionLanding landing;
    landing.setApp(state.get());
    EXPECT_EQ(landing.report().errors, 1);
    EXPECT_EQ(landing.outcome(), Outcome::Errors);
    EXPECT_EQ(landing.headline(), QStringLiteral("Organized with 1 error"));
    EXPECT_EQ(landing.iconName(), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(CompletionLanding::tilesOf(landing.report())[3], (CompletionLanding::Tile { "Errors", 1, "coral" }));
    EXPECT_TRUE(landing.logOffered());
    EXPECT_EQ(landing.notes().value(0), QStringLiteral("1 file could not be copied. The log names each one."));
}

TEST(CompletionLanding, OutcomesAndWording)
{
    struct Case {
        ApplyReport report;
        Outcome outcome;
        QString headline;
        QString sentenceStart;
    };
    const Case cases[] = {
        { { .copied = 1 }, Outcome::Success, "All organized", "1 file copied" },
        { { .copied = 0 }, Outcome::Success, "All organized", "0 files copied" },
        { { .copied = 3, .errors = 2 }, Outcome::Errors, "Organized with 2 errors", "3 files copied" },
        { { .copied = 3, .errors = 2, .canceled = true }, Outcome::Stopped, "Apply stopped", "3 files copied" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompletionLanding::outcomeOf(c.report), c.outcome);
        EXPECT_EQ(CompletionLanding::headlineOf(c.report), c.headline);
        EXPECT_TRUE(CompletionLanding::sentenceOf(c.report).startsWith(c.sentenceStart));
    }
    EXPECT_EQ(CompletionLanding::tilesOf({}).size(), 4); // no pending tile without pending entries
}

TEST(CompletionLanding, WithoutAFolderOpensNothing)
{
    AppState state;
    CompletionLanding landing;
    landing.setApp(&state);
    QStringList opened;
    DesktopOpen::setOpener([&](const QString& path) {
        opened.append(path);
        return true;
    });
    landing.openFolder();
    DesktopOpen::setOpener({});
    EXPECT_FALSE(landing.hasFolder());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(landing.chooseOffered());
    // The destination, there or not, is no run's folder: nothing to open either.
    TempDir dir;
    state.setOrganizedFolder(dir.path());
    EXPECT_FALSE(landing.hasFolder());
    EXPECT_TRUE(landing.chooseOffered());
}

} // namespace
} // namespace tavik

/*
 * Tests how AppState boots and loads its classifier: opening or creating the store in the support
 * folder, reading the library, moving the pipeline on, asking for notification permission, and
 * handing model loads to a FakeLoader whose requests, gating, stops and failures each test checks.
 * The tests drive asynchronous work with await and spinUntil, then read the log back to check the
 * exact lines written. The model choice is kept under the shared QSettings names, so it carries
 * from one boot to the next.
 */
#include "app/state/app_state.h"
#include "app_helpers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QSettings>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// Each call builds a new QSettings on the same organization and application names, so a value
// synced through one is read by the next.
QSettings settings()
{
    return QSettings(QStringLiteral("Tavik"), QStringLiteral("Tavik"));
}

} // namespace

TEST(Bootstrap, FreshInstallation)
{
    SinkGuard notifications;
    // Clears any model choice left by an earlier test, so the default model is the one requested.
    settings().clear();
    FakeLoader loader;
    auto state = bootedState(loader);
    ASSERT_TRUE(state->hasDatabase());
    EXPECT_TRUE(QFile::exists(state->supportFolder() + QStringLiteral("/state.db")));
    EXPECT_TRUE(state->library().isEmpty());
    EXPECT_EQ(state->pipeline()->current(), PipelineStep::Ingest);
    // One permission request after a successful open; the failed-open test below expects none.
    EXPECT_EQ(notifications.sink->authorizations, 1);
    EXPECT_EQ(loader.requested(), QStringList { QStringLiteral("mlx-community/Qwen3-VL-4B-Instruct-8bit") });
    const QString log = logContents();
    EXPECT_TRUE(log.contains(QLatin1String("INFO  bootstrap ENTER")));
    EXPECT_TRUE(log.contains(QLatin1String("INFO  bootstrap OK library=0 duplicates=0")));
    EXPECT_TRUE(log.contains(QLatin1String("loadRealClassifier ENTER modelID=mlx-community/Qwen3-VL-4B-Instruct-8bit "
                                           "loading=false")));
    EXPECT_TRUE(log.contains(QLatin1String("INFO  instantiating MLXClassifier")));
    EXPECT_TRUE(log.contains(QLatin1String("INFO  download progress: 99%")));
    EXPECT_TRUE(log.contains(QLatin1String("INFO  MLXClassifier instantiated, swapping classifier")));
    EXPECT_TRUE(log.contains(QLatin1String("INFO  MLX classifier ready: mlx-community/Qwen3-VL-4B-Instruct-8bit")));
    EXPECT_TRUE(log.contains(QLatin1String("INFO  loadRealClassifier EXIT")));
    EXPECT_EQ(state->classifier()->modelID(), QStringLiteral("mlx-community/Qwen3-VL-4B-Instruct-8bit"));
    EXPECT_FALSE(state->classifierIsStub());
    // The fake load's last progress was 99%, as logged above, and the test expects it to stay at
    // 0.999 after the swap rather than reach 1.
    EXPECT_DOUBLE_EQ(state->classifierLoadProgress(), 0.999);
}

TEST(Bootstrap, ALibraryWithRowsMovesThePipelineOn)
{
    SinkGuard notifications;
    FakeLoader loader;
    {
        // The first state ends with this scope, so the AppState below opens the same store with
        // the two rows already in it.
        auto first = bootedState(loader);
        addFile(*first->database(), QStringLiteral("/p/a.jpg"));
        addFile(*first->database(), QStringLiteral("/p/b.jpg"));
    }
    AppState state(loader.factory());
    // The pipeline is put past Orientation before bootstrap; the checks below expect bootstrap to
    // mark Ingest complete and bring it back to Orientation because the library has rows.
    state.pipeline()->setCurrent(PipelineStep::Apply);
    await(state.bootstrap());
    // Waits for the model load as well, so it ends inside this test.
    spinUntil([&] { return !state.classifierLoading(); });
    EXPECT_EQ(state.library().size(), 2);
    EXPECT_EQ(state.pipeline()->statusOf(PipelineStep::Ingest), StepStatus::Complete);
    EXPECT_EQ(state.pipeline()->current(), PipelineStep::Orientation);
    EXPECT_TRUE(logContents().contains(QLatin1String("bootstrap OK library=2 duplicates=0")));
}

TEST(Bootstrap, AFailedOpenLogsAndStillLoadsTheModel)
{
    SinkGuard notifications;
    FakeLoader loader;
    // Removes the support folder first, so the directory made below is the only thing at the
    // database path.
    QDir(AppState::makeSupportFolder()).removeRecursively();
    // A folder where the database file should be cannot be opened as one.
    QDir().mkpath(AppState::makeSupportFolder() + QStringLiteral("/state.db"));
    AppState state(loader.factory());
    await(state.bootstrap());
    spinUntil([&] { return !state.classifierLoading(); });
    EXPECT_FALSE(state.hasDatabase());
    EXPECT_EQ(notifications.sink->authorizations, 0);
    const QString log = logContents();
    EXPECT_TRUE(log.contains(QLatin1String("ERROR bootstrap failed: ")));
    EXPECT_FALSE(log.contains(QLatin1String("bootstrap OK")));
    // The model is still requested once even though the store could not be opened.
    EXPECT_EQ(loader.requested().size(), 1);
}

TEST(Bootstrap, TheFormerDefaultModelIsRewritten)
{
    SinkGuard notifications;
    struct Case {
        QString stored;
        QString loaded;
    };
    // Only the exact former default spelling is rewritten to the new default; the spelling that
    // differs only in case and an unrelated model pass through unchanged, and the settings check
    // expects the stored value to be whatever was loaded.
    const std::vector<Case> cases = {
        { QStringLiteral("mlx-community/Qwen2.5-VL-3B-Instruct-4bit"),
            QStringLiteral("mlx-community/Qwen3-VL-4B-Instruct-8bit") },
        { QStringLiteral("mlx-community/qwen2.5-VL-3B-Instruct-4bit"),
            QStringLiteral("mlx-community/qwen2.5-VL-3B-Instruct-4bit") },
        { QStringLiteral("owner/other"), QStringLiteral("owner/other") },
    };
    for (const auto& c : cases) {
        settings().setValue(QStringLiteral("modelID"), c.stored);
        // Flushes the value so the QSettings that AppState reads sees it.
        settings().sync();
        FakeLoader loader;
        auto state = bootedState(loader);
        EXPECT_EQ(loader.requested(), QStringList { c.loaded });
        EXPECT_EQ(settings().value(QStringLiteral("modelID")).toString(), c.loaded);
    }
}

TEST(Bootstrap, AFailedLoadKeepsTheStubAndTheErrorUntilTheNextLoad)
{
    FakeLoader loader;
    // Makes the fake loader fail with this message.
    loader.failWith = QStringLiteral("Unsupported model type: llama");
    AppState state(loader.factory());
    await(state.loadRealClassifier(QStringLiteral("owner/broken")));
    EXPECT_TRUE(state.classifierIsStub());
    EXPECT_FALSE(state.classifierLoading());
    ASSERT_TRUE(state.classifierError().has_value());
    EXPECT_TRUE(state.classifierError()->contains(QLatin1String("Unsupported model type: llama")));
    EXPECT_TRUE(logContents().contains(QLatin1String("ERROR classifier load failed: Unsupported model type: llama")));

    loader.failWith.reset();
    // Holds the next load open until release, so its loading state can be checked mid-load.
    loader.gated = true;
    state.startLoadClassifier(QStringLiteral("owner/fine"));
    // The error is cleared as soon as the next load starts.
    EXPECT_TRUE(state.classifierLoading());
    EXPECT_FALSE(state.classifierError().has_value());
    loader.release();
    spinUntil([&] { return !state.classifierLoading(); });
    EXPECT_EQ(state.classifier()->modelID(), QStringLiteral("owner/fine"));
}

// Another model chosen while one loads stops that load (the newest choice wins) and loads
// as soon as the stopped one has ended; the stopped load is replaced, not failed.
TEST(Bootstrap, AModelChosenDuringALoadReplacesIt)
{
    FakeLoader loader;
    loader.gated = true;
    AppState state(loader.factory());
    state.startLoadClassifier(QStringLiteral("owner/first"));
    // Waits until the loader has the first request, so the later choices arrive while it runs.
    loader.waitForRequests(1);
    // Choosing the model already loading neither stops nor restarts it.
    state.startLoadClassifier(QStringLiteral("owner/first")); // the one loading: it goes on
    EXPECT_EQ(loader.stopped(), 0);
    state.startLoadClassifier(QStringLiteral("owner/second"));
    // The second choice is overtaken by the third before it starts: the requested list at the end
    // holds only first and third.
    state.startLoadClassifier(QStringLiteral("owner/third"));
    EXPECT_TRUE(logContents().contains(QLatin1String("loadRealClassifier ENTER modelID=owner/third loading=true")));
    // Nothing is released: only the stop can end the first load.
    ASSERT_TRUE(spinUntil([&] { return loader.requested().size() == 2; }));
    // The second request appears only after the stop has ended the first load, since the gate was
    // never released.
    EXPECT_EQ(loader.stopped(), 1);
    EXPECT_TRUE(state.classifierLoading());
    EXPECT_FALSE(state.classifierError().has_value());
    // The stopped load is recorded as replaced, not as an error.
    EXPECT_EQ(state.classifierReplaced(), QStringLiteral("owner/first"));
    loader.release();
    ASSERT_TRUE(spinUntil([&] { return !state.classifierLoading(); }));
    EXPECT_EQ(loader.requested(), (QStringList { QStringLiteral("owner/first"), QStringLiteral("owner/third") }));
    EXPECT_EQ(state.classifier()->modelID(), QStringLiteral("owner/third"));
    EXPECT_FALSE(state.classifierError().has_value());
    // Both loads log their exit, and the stopped one logs no failure.
    EXPECT_EQ(logContents().count(QLatin1String("loadRealClassifier EXIT")), 2);
    EXPECT_FALSE(logContents().contains(QLatin1String("classifier load failed")));

    // The next load that replaces nothing clears the note.
    state.startLoadClassifier(QStringLiteral("owner/fourth"));
    EXPECT_FALSE(state.classifierReplaced().has_value());
    loader.release();
    ASSERT_TRUE(spinUntil([&] { return !state.classifierLoading(); }));
}

// Start fresh and the end of the state object stop a running load; the active classifier
// stays and no error is left behind.
TEST(Bootstrap, StartFreshAndQuittingEndARunningLoad)
{
    FakeLoader loader;
    loader.gated = true;
    // Kept in a unique_ptr so the state can be destroyed while a load runs below.
    auto state = std::make_unique<AppState>(loader.factory());
    state->startLoadClassifier(QStringLiteral("owner/slow"));
    loader.waitForRequests(1);
    await(state->startFresh());
    ASSERT_TRUE(spinUntil([&] { return !state->classifierLoading(); }));
    EXPECT_EQ(loader.stopped(), 1);
    // No load finished, so the stub classifier is still active.
    EXPECT_TRUE(state->classifierIsStub());
    EXPECT_FALSE(state->classifierError().has_value());
    EXPECT_FALSE(state->classifierReplaced().has_value());
    EXPECT_TRUE(logContents().contains(QLatin1String("classifier load stopped: owner/slow")));

    state->startLoadClassifier(QStringLiteral("owner/slow"));
    loader.waitForRequests(2);
    // Destroying the state mid-load must stop the second load as well, giving two stops in all.
    state.reset();
    EXPECT_TRUE(loader.waitForStopped(2, 30));
}

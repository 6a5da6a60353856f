/*
 * Checks what a constructed AppState shows before any bootstrap: its built-in defaults, the
 * preferences it reads from the shared settings store, that unchanged setters emit no signals, the
 * hub's choice for each set of library counts, and that the reloads and jobs return without effect
 * when no store is open. The two helpers write to or empty the "Tavik" settings, which every test
 * in the process shares.
 */
#include "app/state/app_state.h"
#include "app_helpers.h"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

void storePreference(const char* key, const QVariant& value)
{
    // sync writes the value through before an AppState built afterwards reads it.
    QSettings s(QStringLiteral("Tavik"), QStringLiteral("Tavik"));
    s.setValue(QLatin1String(key), value);
    s.sync();
}

void clearPreferences()
{
    QSettings s(QStringLiteral("Tavik"), QStringLiteral("Tavik"));
    // Removing every key gives defaults regardless of what earlier tests stored.
    s.clear();
    s.sync();
}

} // namespace

TEST(AppStateInit, DefaultsOnAFreshAccount)
{
    clearPreferences();
    FakeLoader loader;
    AppState state(loader.factory());
    EXPECT_FALSE(state.hasDatabase());
    EXPECT_TRUE(state.library().isEmpty());
    EXPECT_EQ(state.ingest(), IngestProgress {});
    // The three values follow the stored keys' order, auto-apply, review and skip, as the start-up
    // test below writes them.
    EXPECT_EQ(state.thresholds(), (Thresholds { 0.85, 0.55, 0.3 }));
    EXPECT_TRUE(state.epsonFotoLogic());
    EXPECT_DOUBLE_EQ(state.faceThreshold(), 0.3);
    EXPECT_FALSE(state.organizedFolder().has_value());
    // With no bootstrap, the state holds the "stub" classifier, not one from the loader.
    EXPECT_EQ(state.classifier()->modelID(), QStringLiteral("stub"));
    EXPECT_EQ(state.classifier()->promptVersion(), QStringLiteral("v1"));
    EXPECT_TRUE(state.classifierIsStub());
    EXPECT_EQ(state.pipeline()->current(), PipelineStep::Ingest);
    EXPECT_FALSE(state.hubBusy().has_value());
    EXPECT_EQ(state.stats(), AppDatabase::LibraryStats {});
    EXPECT_TRUE(QDir(state.supportFolder()).exists());
    EXPECT_TRUE(state.supportFolder().endsWith(QLatin1String("/Tavik")));
    EXPECT_TRUE(QDir(state.thumbCache()).exists());
    EXPECT_TRUE(state.thumbCache().endsWith(QLatin1String("/Tavik/thumbs")));
}

TEST(AppStateInit, ReadsTheStoredPreferences)
{
    struct Case {
        QVariant epson;
        bool expectEpson;
        QVariant face;
        double expectFace;
    };
    // The cases are: nothing stored gives the defaults; valid values are taken; text where a bool
    // or number is expected falls back to the defaults, true and 0.3.
    const std::vector<Case> cases = {
        { QVariant(), true, QVariant(), 0.3 },
        { QVariant(false), false, QVariant(0.45), 0.45 },
        { QStringLiteral("some text"), true, QStringLiteral("close"), 0.3 },
    };
    for (const auto& c : cases) {
        clearPreferences();
        if (c.epson.isValid())
            storePreference(Preferences::kEpsonFotoLogic, c.epson);
        if (c.face.isValid())
            storePreference(Preferences::kFaceThreshold, c.face);
        FakeLoader loader;
        AppState state(loader.factory());
        EXPECT_EQ(state.epsonFotoLogic(), c.expectEpson);
        EXPECT_DOUBLE_EQ(state.faceThreshold(), c.expectFace);
    }
}

// The stored thresholds and output folder count from the start, not only once the
// settings window has pushed them.
TEST(AppStateInit, StoredThresholdsAndOutputFolderApplyAtStartUp)
{
    clearPreferences();
    storePreference(Preferences::kAutoApply, 0.9);
    storePreference(Preferences::kReview, 0.5);
    storePreference(Preferences::kSkip, 0.2);
    storePreference(Preferences::kOrganizedPath, QStringLiteral("/srv/photos/out/"));
    FakeLoader loader;
    AppState state(loader.factory());
    EXPECT_EQ(state.thresholds(), (Thresholds { 0.9, 0.5, 0.2 }));
    // The trailing slash of the stored path is dropped.
    EXPECT_EQ(state.organizedFolder(), QStringLiteral("/srv/photos/out"));
}

TEST(AppStateInit, WritingTheSameValueDoesNotNotify)
{
    FakeLoader loader;
    AppState state(loader.factory());
    QSignalSpy focus(&state, &AppState::focusOpenChanged);
    // No signal for false shows that focus starts closed; only the first change to true notifies.
    state.setFocusOpen(false);
    EXPECT_EQ(focus.count(), 0);
    state.setFocusOpen(true);
    state.setFocusOpen(true);
    EXPECT_EQ(focus.count(), 1);
    QSignalSpy thresholds(&state, &AppState::thresholdsChanged);
    // Writing back the current thresholds emits nothing.
    state.setThresholds(state.thresholds());
    EXPECT_EQ(thresholds.count(), 0);
}

TEST(AppStateInit, RecommendationTable)
{
    using S = AppDatabase::LibraryStats;
    using H = AppState::HubChoice;
    struct Case {
        S stats;
        H expected;
    };
    // total, real, stub, unclassified, groups, applied
    const std::vector<Case> cases = {
        { S { 10, 10, 0, 0, 2, 0 }, H::Apply },
        { S { 10, 10, 0, 0, 2, 10 }, H::Dedupe },
        { S { 10, 10, 0, 0, 0, 10 }, H::Review },
        { S { 501, 500, 1, 0, 0, 500 }, H::Classify },
        { S { 3, 0, 0, 3, 5, 0 }, H::Classify },
        { S {}, H::None },
        { S { 4, 0, 0, 0, 1, 0 }, H::Dedupe },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppState::recommendFrom(c.stats), c.expected);
}

TEST(AppStateInit, WithoutAStoreTheReloadsAndJobsDoNothing)
{
    FakeLoader loader;
    // This state is never bootstrapped, so it has no database, and each awaited call returns with
    // nothing scanned, classified or applied.
    AppState state(loader.factory());
    await(state.reloadLibrary());
    await(state.reloadPersons());
    await(state.refreshStats());
    await(state.scanFolder(QStringLiteral("/Users/x/Scans")));
    await(state.classifyAll());
    await(state.indexFacesAll());
    EXPECT_FALSE(state.sourceFolder().has_value());
    EXPECT_FALSE(state.organizedFolder().has_value());
    EXPECT_EQ(state.ingest(), IngestProgress {});
    EXPECT_EQ(state.pipeline()->statusOf(PipelineStep::Ingest), StepStatus::Pending);
    EXPECT_FALSE(state.hubBusy().has_value());
    EXPECT_FALSE(state.faceProgress().has_value());
    EXPECT_FALSE(await(state.runApply(false, false, true)).has_value());
}

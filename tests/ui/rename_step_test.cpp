// The rename step: the category tiles, the sample names (the names apply writes) and the
// number "Accept all" accepts.
#include "pipeline_fixture.h"
#include "store/sqlite/connection.h"
#include "ui/pipeline/rename_step.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tavik {
namespace {

using namespace test;

LibraryItem item(std::optional<QString> category)
{
    LibraryItem i;
    i.category = std::move(category);
    return i;
}

TEST(RenameStep, CountsByStoredCategoryInTileOrder)
{
    const QList<LibraryItem> items = { item("travel"), item("photo"), item(std::nullopt), item("photo"), item("Photo"),
        item("selfie"), item("other") };
    const QList<RenameStep::CategoryCount> expected = { { "Photo", 2 }, { "Travel", 1 }, { "Other", 2 } };
    EXPECT_EQ(RenameStep::countByCategory(items), expected);
    EXPECT_TRUE(RenameStep::countByCategory({}).isEmpty());
}

TEST(RenameStep, SamplePathsAsThePlanNamesThem)
{
    struct Case {
        std::optional<QString> category;
        std::optional<QString> date;
        std::optional<QString> caption;
        QString expected;
    };
    const Case cases[] = {
        { "photo", "1990-12-25", "Kids at the beach!", "Photos/1990-12-25_photo_kids-at-the-beach.jpg" },
        { std::nullopt, "1990", "x", "Other/1990_other_x.jpg" },
        { "photo", std::nullopt, "x", "Photos/photo_x.jpg" }, // no date, no placeholder
        { "Portrait", "2001", std::nullopt, "Portraits/2001_portrait.jpg" }, // folder by lower case
        { "photo", "12/25/1990", "a", "Photos/12-25-1990_photo_a.jpg" }, // a date adds no folder
    };
    for (const Case& c : cases) {
        LibraryItem i = item(c.category);
        i.dateGuess = c.date;
        i.caption = c.caption;
        i.ext = QStringLiteral("jpg");
        EXPECT_EQ(RenameStep::samplePath(i), c.expected);
    }
}

// What the screen shows is the name the applied copy gets: with no date, with letters
// outside ASCII and with a slash in the date.
TEST(RenameStep, SampleNamesEqualTheAppliedCopies)
{
    TempDir dir;
    auto state = scannedState(dir, 3);
    const QList<LibraryItem> files = state->library();
    ASSERT_EQ(files.size(), 3);
    addPrediction(*state->database(), files[0].id,
        PredictionFields { .caption = QStringLiteral("Opa im Garten"), .dateGuess = std::nullopt });
    addPrediction(*state->database(), files[1].id,
        PredictionFields { .caption = QStringLiteral("Café déjà vu Ærø"), .dateGuess = QStringLiteral("1999") });
    addPrediction(*state->database(), files[2].id,
        PredictionFields { .category = QStringLiteral("Event"),
            .caption = QStringLiteral("party"),
            .dateGuess = QStringLiteral("12/25/1990") });
    await(state->reloadLibrary());

    RenameStep step;
    QSignalSpy fromPlan(&step, &RenameStep::samplesFromPlan);
    step.setApp(state.get());
    ASSERT_TRUE(waitFor([&] { return fromPlan.count() == 1; }));
    const QList<RenameStep::Sample> samples = step.sampleList();
    ASSERT_EQ(samples.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(samples[i].path, RenameStep::samplePath(state->library()[i])) << i;

    const auto report = await(state->runApply(false, false, true));
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->copied, 3);
    for (const auto& s : samples)
        EXPECT_TRUE(QFile::exists(*state->organizedFolder() + u'/' + s.path)) << s.path.toStdString();
}

// Over a very large library the plan of every file (about a kilobyte each) is not built for
// the handful of sample rows: they keep the names made per file.
TEST(RenameStep, ALargeLibraryBuildsNoPlanForTheSamples)
{
    TempDir dir;
    auto state = scannedState(dir, 2);
    for (const LibraryItem& file : state->library())
        addPrediction(*state->database(), file.id, PredictionFields { .caption = QStringLiteral("lake") });
    state->database()
        ->write([](Connection& c) {
            c.execute(
                QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)\n"
                               "INSERT INTO files(sha256, source_path, size_bytes, mtime_ns, ext, first_seen_at,\n"
                               "  last_seen_at)\n"
                               "SELECT printf('f%063d', i), printf('/big/%06d.jpg', i), 1, 1, 'jpg',\n"
                               "  '2026-05-01T00:00:00Z', '2026-05-01T00:00:00Z' FROM n"),
                { RenameStep::kPlanPreviewFiles });
        })
        .waitForFinished();
    await(state->reloadLibrary());
    await(state->refreshStats());
    ASSERT_GT(state->stats().totalFiles, RenameStep::kPlanPreviewFiles);

    RenameStep step;
    QSignalSpy fromPlan(&step, &RenameStep::samplesFromPlan);
    step.setApp(state.get());
    drainEvents();
    // A plan asked for would be read before this, the store answering in order.
    state->database()->read([](Connection&) { return 0; }).waitForFinished();
    drainEvents();
    EXPECT_EQ(fromPlan.count(), 0);
    const QList<RenameStep::Sample> samples = step.sampleList();
    ASSERT_FALSE(samples.isEmpty());
    for (int i = 0; i < samples.size(); ++i)
        EXPECT_EQ(samples[i].path, RenameStep::samplePath(state->library()[i])) << i;
}


TEST(RenameStep, AcceptAllCountsTheLibraryAndAcceptsTheOpenFiles)
{
    TempDir dir;
    auto state = scannedState(dir, 4);
    const QList<LibraryItem> files = state->library();
    addPrediction(*state->database(), files[0].id, PredictionFields { .confidence = 0.1 }); // decided: skip
    addPrediction(*state->database(), files[1].id, PredictionFields { .confidence = 0.6 });
    // As the classify job does once its predictions are written (a decision refreshes only
    // the rows it decides).
    await(state->reloadLibrary());
    await(state->recordDecision({ files[2].id }, ReviewActionKind::Accept)); // reviewed already
    state->pipeline()->setCurrent(PipelineStep::Rename);

    RenameStep step;
    step.setApp(state.get());
    // The count is the library's; the action accepts only the two open files.
    EXPECT_EQ(step.acceptTitle(), QStringLiteral("Accept all (4)"));
    EXPECT_TRUE(step.acceptEnabled());
    step.acceptAll();
    ASSERT_TRUE(waitFor([&] { return state->pipeline()->current() == PipelineStep::Apply; }));
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Rename), StepStatus::Complete);
    EXPECT_EQ(state->undoStack().last().fileIDs, (QList<qint64> { files[1].id, files[3].id }));
    EXPECT_EQ(step.acceptTitle(), QStringLiteral("Accept all (4)"));
}

TEST(RenameStep, EmptyLibraryAndSkip)
{
    AppState state;
    state.pipeline()->setCurrent(PipelineStep::Rename);
    state.pipeline()->setDedupeEnabled(true);
    RenameStep step;
    step.setApp(&state);
    drainEvents();
    EXPECT_TRUE(step.tiles().isEmpty());
    EXPECT_TRUE(step.samples().isEmpty());
    EXPECT_EQ(step.acceptTitle(), QStringLiteral("Accept all (0)"));
    EXPECT_FALSE(step.acceptEnabled());
    step.skip();
    EXPECT_EQ(state.pipeline()->current(), PipelineStep::Dedupe);
    EXPECT_EQ(state.pipeline()->statusOf(PipelineStep::Rename), StepStatus::Skipped);
}

} // namespace
} // namespace tavik

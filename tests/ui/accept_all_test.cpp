// The bulk accepts of the orientation and rename steps: the count a button shows is taken
// over the whole library (not the capped, decision-narrowed list): what it will turn for
// orientation, every file for rename, whose button stays on once everything is reviewed;
// a failed write says why on the step.
#include "pipeline_fixture.h"
#include "store/sqlite/connection.h"
#include "ui/pipeline/orientation_step.h"
#include "ui/pipeline/rename_step.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

using namespace test;

// Five files; the palette's "Filter: Review" narrows the list to f0 and f4.
//   f0 review, turned   f1 auto, turned   f2 skip   f3 accepted in review   f4 review
std::unique_ptr<AppState> narrowedLibrary(const TempDir& dir, QList<qint64>& ids)
{
    // Ids are collected before the filter is set, so ids[0] to ids[4] follow the five-file table
    // above.
    auto state = scannedState(dir, 5);
    AppDatabase& db = *state->database();
    for (const LibraryItem& item : state->library())
        ids.append(item.id);
    // The confidence picks each file's decision as in the table above (0.6 review, 0.95 auto, 0.1
    // skip); orientation 90 marks the files to be turned.
    addPrediction(db, ids[0], PredictionFields { .confidence = 0.6, .orientation = 90 });
    addPrediction(db, ids[1], PredictionFields { .confidence = 0.95, .orientation = 90 });
    addPrediction(db, ids[2], PredictionFields { .confidence = 0.1 });
    addPrediction(db, ids[3], PredictionFields { .confidence = 0.95 });
    addPrediction(db, ids[4], PredictionFields { .confidence = 0.6 });
    // This hand decision moves f3 out of Review, so the filter below leaves it out.
    await(state->recordDecision({ ids[3] }, ReviewActionKind::Accept, std::nullopt, std::nullopt, false));
    state->setFilterDecision(QVariant::fromValue(DecisionKind::Review));
    // After the reload, library() holds only f0 and f4, while the step counts are expected over
    // all five files.
    await(state->reloadLibrary());
    return state;
}

// One row per step; each lambda builds a new step object on the given state, so every call reads
// the state's current values.
struct StepCase {
    const char* name;
    PipelineStep step;
    std::function<QString(const AppState&)> shownCount;
    std::function<void(AppState&)> acceptAll;
    std::function<QString(AppState&)> errorText;
    QString expectedCount;
    // Indexes of the files the undo record should name, in library order; the count expected
    // before them is also in this row.
    QList<int> accepted; // indexes into the five files
};

QList<StepCase> stepCases()
{
    // Orientation expects f0 and f1, the two turned files; rename shows all five but records only
    // f0, f1 and f4.
    return {
        { "orientation", PipelineStep::Orientation,
            [](const AppState& s) {
                OrientationStep step;
                // setApp takes a non-const pointer; this lambda only reads from the state.
                step.setApp(const_cast<AppState*>(&s));
                // The third space-separated word of the subtitle is the count; joining it with the
                // more text checks both in one comparison.
                return step.subtitle().section(u' ', 2, 2) + u'|' + step.moreText();
            },
            [](AppState& s) {
                OrientationStep step;
                step.setApp(&s);
                step.primary();
            },
            [](AppState& s) {
                OrientationStep step;
                step.setApp(&s);
                return step.errorText();
            },
            QStringLiteral("2|…and 1 more"), { 0, 1 } },
        { "rename", PipelineStep::Rename,
            [](const AppState& s) {
                RenameStep step;
                step.setApp(const_cast<AppState*>(&s));
                return step.acceptTitle();
            },
            [](AppState& s) {
                RenameStep step;
                step.setApp(&s);
                step.acceptAll();
            },
            [](AppState& s) {
                RenameStep step;
                step.setApp(&s);
                return step.errorText();
            },
            QStringLiteral("Accept all (5)"), { 0, 1, 4 } },
    };
}

TEST(AcceptAll, CountsWhatItAcceptsOverTheWholeLibrary)
{
    // A new folder and state for each case, so one step's decisions never reach the other's.
    for (const StepCase& c : stepCases()) {
        TempDir dir;
        QList<qint64> ids;
        auto state = narrowedLibrary(dir, ids);
        // Only two files are visible, so a count taken from the visible list would differ from the
        // expected one.
        ASSERT_EQ(state->library().size(), 2) << c.name;
        state->pipeline()->setCurrent(c.step);
        EXPECT_EQ(c.shownCount(*state), c.expectedCount) << c.name;

        c.acceptAll(*state);
        ASSERT_TRUE(waitFor([&] { return state->pipeline()->current() != c.step; })) << c.name;
        QList<qint64> expected;
        for (int i : c.accepted)
            expected.append(ids[i]);
        // A single undo entry stands for the whole bulk accept.
        ASSERT_EQ(state->undoStack().size(), 1) << c.name;
        EXPECT_EQ(state->undoStack().last().fileIDs, expected) << c.name;
    }
}

TEST(AcceptAll, RenameWithEverythingReviewedCompletesTheStep)
{
    TempDir dir;
    QList<qint64> ids;
    auto state = narrowedLibrary(dir, ids);
    // Skips f0, f1 and f4 by hand, then clears the filter so all five files list again.
    await(state->recordDecision({ ids[0], ids[1], ids[4] }, ReviewActionKind::Skip));
    state->setFilterDecision(QVariant());
    await(state->reloadLibrary());
    ASSERT_EQ(state->library().size(), 5);
    state->pipeline()->setCurrent(PipelineStep::Rename);
    RenameStep step;
    step.setApp(state.get());
    // The count stays at five with nothing left to review, and the button stays enabled.
    EXPECT_EQ(step.acceptTitle(), QStringLiteral("Accept all (5)"));
    ASSERT_TRUE(step.acceptEnabled());

    step.acceptAll();
    ASSERT_TRUE(waitFor([&] { return state->pipeline()->current() != PipelineStep::Rename; }));
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Rename), StepStatus::Complete);
    // Nothing was open: the step holds no file.
    EXPECT_TRUE(state->undoStack().last().fileIDs.isEmpty());
    EXPECT_TRUE(step.errorText().isEmpty());
}

TEST(AcceptAll, AFailedWriteStaysOnTheStepAndSaysWhy)
{
    for (const StepCase& c : stepCases()) {
        TempDir dir;
        QList<qint64> ids;
        auto state = narrowedLibrary(dir, ids);
        // The trigger aborts every insert into review_actions with this message, so recording the
        // decisions fails inside SQLite.
        state->database()
            ->write([](Connection& conn) {
                conn.execute(QStringLiteral("CREATE TRIGGER refuse_reviews BEFORE INSERT ON review_actions "
                                            "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
            })
            .waitForFinished();
        state->pipeline()->setCurrent(c.step);
        EXPECT_TRUE(c.errorText(*state).isEmpty()) << c.name;

        c.acceptAll(*state);
        ASSERT_TRUE(waitFor([&] { return !c.errorText(*state).isEmpty(); })) << c.name;
        const QString error = c.errorText(*state);
        // The shown error joins a fixed prefix to the SQLite message.
        EXPECT_TRUE(error.startsWith(QStringLiteral("Could not record the decisions: "))) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("database or disk is full"))) << error.toStdString();
        // After the failure the step stays current and no undo entry is left.
        EXPECT_EQ(state->pipeline()->current(), c.step) << c.name;
        EXPECT_TRUE(state->undoStack().isEmpty()) << c.name;

        // The other step does not carry it, and the next attempt starts without it.
        const StepCase other = stepCases()[c.step == PipelineStep::Rename ? 0 : 1];
        // The error belongs to the step that failed; the other step shows none.
        EXPECT_TRUE(other.errorText(*state).isEmpty()) << c.name;
        state->database()
            ->write([](Connection& conn) { conn.execute(QStringLiteral("DROP TRIGGER refuse_reviews")); })
            .waitForFinished();
        // With the trigger gone, the same accept succeeds and the earlier error is cleared.
        c.acceptAll(*state);
        ASSERT_TRUE(waitFor([&] { return state->pipeline()->current() != c.step; })) << c.name;
        EXPECT_TRUE(c.errorText(*state).isEmpty()) << c.name;
    }
}

} // namespace
} // namespace tavik

/*
 * Exercises AppState's review decisions against a booted state that has a real database.
 * recordDecision and startDecision write review actions and push one undo step per decision.
 * undoLast pops the newest step and writes back each file's previous action. The acceptAll* calls
 * and skipDedupe mark pipeline steps and move the pipeline on. Results are read from the undo
 * stack, from the loaded library list through lastAction, or straight from the store. A decision
 * whose write fails leaves the stack, the store and the pipeline untouched, and a state without a
 * database only moves the pipeline.
 */
#include "app/state/app_state.h"
#include "app_helpers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// Reads a file's latest review action from the state's loaded library list, not from the store, so
// it only sees writes the list has been reloaded with. An id that is not in the list gives
// nullopt, the same as a listed file that has no action.
std::optional<ReviewActionKind> lastAction(AppState& state, qint64 id)
{
    for (const auto& item : state.library())
        if (item.id == id)
            return item.lastReviewAction;
    return std::nullopt;
}

} // namespace

TEST(Review, UndoTable)
{
    FakeLoader loader;
    auto state = bootedState(loader);
    auto& db = *state->database();
    const qint64 a = addFile(db, QStringLiteral("/p/a.jpg"));
    const qint64 b = addFile(db, QStringLiteral("/p/b.jpg"));
    const qint64 c = addFile(db, QStringLiteral("/p/c.jpg"));

    // Three files without an action: one step, undone with reset.
    EXPECT_TRUE(await(state->recordDecision({ a, b, c }, ReviewActionKind::Accept)));
    // One decision over three files is a single step, and none of the three had an action before
    // it, so previousAction stays empty.
    ASSERT_EQ(state->undoStack().size(), 1);
    // The step keeps the ids in the order the decision was given them.
    EXPECT_EQ(state->undoStack().last().fileIDs, (QList<qint64> { a, b, c }));
    EXPECT_FALSE(state->undoStack().last().previousAction.has_value());
    EXPECT_EQ(lastAction(*state, b), ReviewActionKind::Accept);
    // The library already shows Reset for all three once undoLast is awaited, so undo refreshes
    // the listed rows as well as the store.
    await(state->undoLast());
    EXPECT_TRUE(state->undoStack().isEmpty());
    for (qint64 id : { a, b, c })
        EXPECT_EQ(lastAction(*state, id), ReviewActionKind::Reset);

    // An override of a skipped file is undone back to skip.
    await(state->recordDecision({ a }, ReviewActionKind::Skip, std::nullopt, std::nullopt, false));
    // A Skip written with false as the last argument pushes no step (the next test relies on this
    // too), so last() is this Override and its previousAction is the Skip.
    await(state->recordDecision({ a }, ReviewActionKind::Override));
    EXPECT_EQ(state->undoStack().last().previousAction, ReviewActionKind::Skip);
    await(state->undoLast());
    EXPECT_EQ(lastAction(*state, a), ReviewActionKind::Skip);

    // An empty stack: nothing happens.
    await(state->undoLast());
    // Undo with nothing to pop leaves a's Skip in place rather than writing Reset.
    EXPECT_EQ(lastAction(*state, a), ReviewActionKind::Skip);
}

// A batch keeps each file's own previous action, read from the store, so files whose
// earlier actions differed get their own back, and a second decision made before the
// list reloads still sees the first.
TEST(Review, UndoOfABatchRestoresEachFilesOwnAction)
{
    FakeLoader loader;
    auto state = bootedState(loader);
    auto& db = *state->database();
    const qint64 a = addFile(db, QStringLiteral("/p/a.jpg"));
    const qint64 b = addFile(db, QStringLiteral("/p/b.jpg"));
    const qint64 c = addFile(db, QStringLiteral("/p/c.jpg"));
    await(state->recordDecision({ a }, ReviewActionKind::Skip, std::nullopt, std::nullopt, false));
    await(state->recordDecision({ b }, ReviewActionKind::Override, std::nullopt, std::nullopt, false));

    // Two decisions started together, the second before the first has reloaded the list.
    state->startDecision({ a, b, c }, ReviewActionKind::Accept);
    state->startDecision({ c }, ReviewActionKind::Skip);
    spinUntil([&] { return state->undoStack().size() == 2; });
    // The second step holds Accept for c, the action the first decision had already written to the
    // store, not the empty action the stale list still showed.
    EXPECT_EQ(state->undoStack().last().previousActions,
        (QList<std::optional<ReviewActionKind>> { ReviewActionKind::Accept }));

    // Undo runs newest first: the Skip step gives c back its Accept, then the batch step restores
    // a's Skip and b's Override, and gives c a Reset because it had no action before the batch.
    await(state->undoLast());
    EXPECT_EQ(lastAction(*state, c), ReviewActionKind::Accept);
    await(state->undoLast());
    EXPECT_EQ(lastAction(*state, a), ReviewActionKind::Skip);
    EXPECT_EQ(lastAction(*state, b), ReviewActionKind::Override);
    EXPECT_EQ(lastAction(*state, c), ReviewActionKind::Reset);
}

TEST(Review, AFailedWriteLogsPushesNothingAndWritesNone)
{
    FakeLoader loader;
    auto state = bootedState(loader);
    auto& db = *state->database();
    const qint64 a = addFile(db, QStringLiteral("/p/a.jpg"));
    const qint64 c = addFile(db, QStringLiteral("/p/c.jpg"));
    // The second id names no file: the foreign key refuses its review row, and the rows
    // before it go with it.
    EXPECT_FALSE(await(state->recordDecision({ a, 9999, c }, ReviewActionKind::Accept)));
    // A failed decision pushes no undo step.
    EXPECT_TRUE(state->undoStack().isEmpty());
    // The failure is logged exactly once for the whole batch, not once per file.
    EXPECT_EQ(logContents().count(QLatin1String("ERROR recordDecision failed: SQLite error")), 1);
    // Reloading makes lastAction read what the store holds. Neither a nor c has an action, so the
    // rows written before the bad id were not kept.
    await(state->reloadLibrary());
    EXPECT_FALSE(lastAction(*state, a).has_value());
    EXPECT_FALSE(lastAction(*state, c).has_value());
}

TEST(Review, WithoutAStoreOnlyThePipelineMoves)
{
    FakeLoader loader;
    // Built straight from the loader's factory instead of bootedState, so this state has no
    // database.
    AppState state(loader.factory());
    EXPECT_FALSE(await(state.recordDecision({ 1 }, ReviewActionKind::Accept)));
    await(state.acceptAllOrientation());
    // Even with nothing stored, Orientation is marked Complete, while current() stays at
    // Orientation.
    EXPECT_EQ(state.pipeline()->statusOf(PipelineStep::Orientation), StepStatus::Complete);
    EXPECT_EQ(state.pipeline()->current(), PipelineStep::Orientation);
    await(state.acceptAllDedupe());
    // Dedupe, unlike Orientation, stays Pending.
    EXPECT_EQ(state.pipeline()->statusOf(PipelineStep::Dedupe), StepStatus::Pending);
}

TEST(Review, AcceptAllOrientationWithNoCandidates)
{
    FakeLoader loader;
    auto state = bootedState(loader);
    state->pipeline()->setCurrent(PipelineStep::Orientation);
    await(state->acceptAllOrientation());
    // With no candidates the bulk accept still pushes one step with no files, marks Orientation
    // Complete and moves current() on to Rename.
    ASSERT_EQ(state->undoStack().size(), 1);
    EXPECT_TRUE(state->undoStack().last().fileIDs.isEmpty());
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Orientation), StepStatus::Complete);
    EXPECT_EQ(state->pipeline()->current(), PipelineStep::Rename);
}

// A review step whose writes failed has recorded nothing: it is not marked or advanced.
TEST(Review, AStepThatRecordedNothingStaysWhereItIs)
{
    FakeLoader loader;
    auto state = bootedState(loader);
    auto& db = *state->database();
    addPrediction(db, addFile(db, QStringLiteral("/p/a.jpg")), 0.9, 90);
    await(state->reloadLibrary());
    // The trigger aborts every insert into review_actions, so both bulk accepts fail their writes.
    db.write([](Connection& c) {
          c.execute(QStringLiteral("CREATE TRIGGER no_reviews BEFORE INSERT ON review_actions BEGIN "
                                   "SELECT RAISE(ABORT, 'closed'); END"));
      }).waitForFinished();
    state->pipeline()->setCurrent(PipelineStep::Orientation);
    await(state->acceptAllOrientation());
    await(state->acceptAllRenames());
    // Neither step is marked, and current() stays at Orientation instead of passing to Rename.
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Orientation), StepStatus::Pending);
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Rename), StepStatus::Pending);
    EXPECT_EQ(state->pipeline()->current(), PipelineStep::Orientation);
}

// Bulk operations act on every matching file in the store, not only the listed 5000.
TEST(Review, BulkOperationsReachBeyondTheListedRows)
{
    FakeLoader loader;
    auto state = bootedState(loader);
    auto& db = *state->database();
    // Inserts 5001 rows with plain SQL in one write, each with its own sha from sha(100000 + i).
    // The test relies on a fresh store giving them ids 1 to 5001 in this order, since
    // addPrediction names id 5001 directly.
    db.write([](Connection& c) {
          for (int i = 1; i <= 5001; ++i)
              c.execute(QStringLiteral("INSERT INTO files(sha256, source_path, size_bytes, mtime_ns, ext, "
                                       "first_seen_at, last_seen_at) VALUES (?, ?, 1, 0, 'jpg', 'x', 'x')"),
                  { sha(100000 + i), QStringLiteral("/p/%1.jpg").arg(i) });
      }).waitForFinished();
    addPrediction(db, 5001, 0.9, 180);
    await(state->reloadLibrary());
    // The listed library stops at 5000 rows, so file 5001 is stored but not listed, and the listed
    // rows hold no orientation candidate.
    ASSERT_EQ(state->library().size(), 5000);
    EXPECT_TRUE(state->orientationCandidates().isEmpty());

    await(state->selectAll());
    // selectAll takes its ids from the store, so the selection reaches 5001.
    EXPECT_EQ(state->selection().size(), 5001);

    await(state->acceptAllOrientation());
    // The bulk orientation accept finds the unlisted file 5001 in the store.
    EXPECT_EQ(state->undoStack().last().fileIDs, QList<qint64> { 5001 });
    await(state->acceptAllRenames());
    EXPECT_EQ(state->undoStack().last().fileIDs.size(), 5000);
    // The bulk rename covers the 5000 other files. It leaves out 5001, which now carries the
    // Accept just written.
    EXPECT_FALSE(state->undoStack().last().fileIDs.contains(5001));
}

TEST(Review, AcceptAllRenamesLeavesOutReviewedAndSkippedRows)
{
    FakeLoader loader;
    auto state = bootedState(loader);
    auto& db = *state->database();
    const qint64 reset = addFile(db, QStringLiteral("/p/a.jpg"));
    const qint64 low = addFile(db, QStringLiteral("/p/b.jpg"));
    const qint64 open = addFile(db, QStringLiteral("/p/c.jpg"));
    addPrediction(db, low, 0.1);
    addPrediction(db, open, 0.6);
    await(state->recordDecision({ reset }, ReviewActionKind::Reset, std::nullopt, std::nullopt, false));
    state->pipeline()->setCurrent(PipelineStep::Rename);
    await(state->acceptAllRenames());
    // Only open is accepted: reset already carries a review action, and low, whose prediction is
    // 0.1, is left out as well.
    EXPECT_EQ(state->undoStack().last().fileIDs, QList<qint64> { open });
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Rename), StepStatus::Complete);
    EXPECT_EQ(state->pipeline()->current(), PipelineStep::Apply);
}

TEST(Review, AcceptAllDedupeWritesKeepersAndSkipsDuplicates)
{
    TempDir dir;
    FakeLoader loader;
    auto state = bootedState(loader);
    auto& db = *state->database();
    const auto now = QStringLiteral("2030-01-01T00:00:00Z");
    // One content at a short file path and a longer alias; another whose alias is shorter.
    const qint64 kept
        = db.upsertFile(sha(1), QStringLiteral("/a/x.jpg"), 1, 0, QStringLiteral("jpg"), {}, now, {}).result();
    db.upsertFile(sha(1), QStringLiteral("/b/long/x.jpg"), 1, 0, QStringLiteral("jpg"), {}, now, {}).waitForFinished();
    const qint64 lost
        = db.upsertFile(sha(2), QStringLiteral("/a/yy.jpg"), 1, 0, QStringLiteral("jpg"), {}, now, {}).result();
    db.upsertFile(sha(2), QStringLiteral("/y.jpg"), 1, 0, QStringLiteral("jpg"), {}, now, {}).waitForFinished();
    // Bootstrapping again reloads the state so it sees the two duplicate groups. The spin waits
    // for the classifier to finish loading before anything is read.
    await(state->bootstrap());
    spinUntil([&] { return !state->classifierLoading(); });
    ASSERT_EQ(state->duplicates().size(), 2);
    state->pipeline()->setDedupeEnabled(true);
    state->pipeline()->setCurrent(PipelineStep::Dedupe);
    await(state->acceptAllDedupe());
    const auto role = [&](qint64 id) {
        return state->database()
            ->read([id](Connection& c) {
                return c.fetchText(QStringLiteral("SELECT duplicate_role FROM files WHERE id = ?"), { id });
            })
            .result();
    };
    // kept, whose own path is shorter than its alias, is marked keep. lost, whose alias is the
    // shorter path, gets no role at all.
    EXPECT_EQ(role(kept), QStringLiteral("keep"));
    EXPECT_FALSE(role(lost).has_value());
    // Accepting dedupe pushes no undo step.
    EXPECT_TRUE(state->undoStack().isEmpty());
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Dedupe), StepStatus::Complete);
    // A complete Dedupe moves current() on to Apply.
    EXPECT_EQ(state->pipeline()->current(), PipelineStep::Apply);
}

TEST(Review, SkipDedupeTakesTheStepOutOfTheWalk)
{
    FakeLoader loader;
    AppState state(loader.factory());
    state.pipeline()->setDedupeEnabled(true);
    state.pipeline()->setCurrent(PipelineStep::Dedupe);
    // skipDedupe also turns dedupe off, besides marking the step Skipped and moving current() to
    // Apply.
    state.skipDedupe();
    EXPECT_FALSE(state.pipeline()->dedupeEnabled());
    EXPECT_EQ(state.pipeline()->statusOf(PipelineStep::Dedupe), StepStatus::Skipped);
    EXPECT_EQ(state.pipeline()->current(), PipelineStep::Apply);
}

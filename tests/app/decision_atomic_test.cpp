// A decision is one transaction: when a write of it fails, the store holds none of it and
// the list, its counts and the undo stack stay equal to the store, and the window is told.
#include "app/state/app_state.h"
#include "app_helpers.h"
#include "support/temp_dir.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// The third review row written from now on fails, as a full disk would fail it.
void failTheThirdReviewRow(AppDatabase& db)
{
    db.write([](Connection& c) {
          c.execute(QStringLiteral("CREATE TRIGGER third_fails BEFORE INSERT ON review_actions "
                                   "WHEN (SELECT COUNT(*) FROM review_actions) = 2 "
                                   "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
      }).waitForFinished();
}

void dropTheFault(AppDatabase& db)
{
    db.write([](Connection& c) { c.execute(QStringLiteral("DROP TRIGGER third_fails")); }).waitForFinished();
}

qint64 reviewRows(AppDatabase& db)
{
    return db.read([](Connection& c) { return *c.fetchInt64(QStringLiteral("SELECT COUNT(*) FROM review_actions")); })
        .result();
}

// The list and its counts against what a full read of the store gives now.
void expectListEqualsStore(AppState& state)
{
    auto db = state.database();
    EXPECT_EQ(state.listingCounts(), db->listingCounts(state.filter()).result());
    const QList<LibraryItem> stored = db->fetchLibraryItems(state.filter()).result();
    ASSERT_EQ(state.library().size(), stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(state.library()[i].id, stored[i].id);
        EXPECT_EQ(state.library()[i].lastReviewAction, stored[i].lastReviewAction)
            << stored[i].sourcePath.toStdString();
        EXPECT_EQ(state.library()[i].decision, stored[i].decision) << stored[i].sourcePath.toStdString();
    }
}

struct FourToReview {
    FakeLoader loader;
    std::unique_ptr<AppState> state = bootedState(loader);
    QList<qint64> ids;
    FourToReview()
    {
        auto& db = *state->database();
        for (const char* name : { "a", "b", "c", "d" }) {
            ids.append(addFile(db, QStringLiteral("/p/%1.jpg").arg(QLatin1String(name))));
            addPrediction(db, ids.last(), 0.6);
        }
        await(state->reloadLibrary());
    }
};

} // namespace

TEST(DecisionAtomic, AFailedThirdWriteLeavesStoreListCountsAndUndoAsTheyWere)
{
    FourToReview f;
    auto& db = *f.state->database();
    ASSERT_EQ(f.state->listingCounts().decidedReview, 4);
    failTheThirdReviewRow(db);

    // A skip of three files, a bulk decision on a selection: the third row fails.
    EXPECT_FALSE(await(f.state->recordDecision(f.ids.mid(0, 3), ReviewActionKind::Skip)));
    EXPECT_EQ(reviewRows(db), 0);
    EXPECT_EQ(f.state->listingCounts().decidedReview, 4);
    EXPECT_EQ(f.state->listingCounts().decidedSkip, 0);
    expectListEqualsStore(*f.state);
    EXPECT_TRUE(f.state->undoStack().isEmpty());
    EXPECT_TRUE(f.state->decisionError().startsWith(QStringLiteral("Could not record the decision: SQLite error"))
        && f.state->decisionError().contains(QStringLiteral("database or disk is full")))
        << f.state->decisionError().toStdString();

    // The same decision once the disk has room: written whole, said nothing, undoable.
    dropTheFault(db);
    EXPECT_TRUE(await(f.state->recordDecision(f.ids.mid(0, 3), ReviewActionKind::Skip)));
    EXPECT_EQ(reviewRows(db), 3);
    EXPECT_EQ(f.state->listingCounts().decidedSkip, 3);
    expectListEqualsStore(*f.state);
    EXPECT_TRUE(f.state->decisionError().isEmpty());
    ASSERT_EQ(f.state->undoStack().size(), 1);

    // An undo whose writes fail keeps its step: the store still holds the skips, and the
    // next undo can still take them back.
    failTheThirdReviewRow(db);
    db.write([](Connection& c) {
          c.execute(QStringLiteral("DELETE FROM review_actions WHERE id = 1"));
      }).waitForFinished();
    await(f.state->reloadLibrary());
    await(f.state->undoLast());
    EXPECT_EQ(reviewRows(db), 2);
    EXPECT_EQ(f.state->undoStack().size(), 1);
    EXPECT_TRUE(f.state->decisionError().startsWith(QStringLiteral("Could not undo the last decision: ")));
    expectListEqualsStore(*f.state);
    dropTheFault(db);
    await(f.state->undoLast());
    EXPECT_TRUE(f.state->undoStack().isEmpty());
    EXPECT_TRUE(f.state->decisionError().isEmpty());
    EXPECT_EQ(f.state->listingCounts().decidedReview, 4);
    expectListEqualsStore(*f.state);
}

// "Accept all" of a step is one decision too: a failed write leaves the step where it was
// with nothing of it in the store.
TEST(DecisionAtomic, AFailedAcceptAllOfAStepWritesNothing)
{
    FourToReview f;
    auto& db = *f.state->database();
    f.state->pipeline()->setCurrent(PipelineStep::Rename);
    failTheThirdReviewRow(db);
    await(f.state->acceptAllRenames());
    EXPECT_EQ(reviewRows(db), 0);
    const QString said = f.state->acceptAllError(PipelineStep::Rename).value_or(QString());
    EXPECT_TRUE(said.startsWith(QStringLiteral("Could not record the decisions: SQLite error"))
        && said.contains(QStringLiteral("database or disk is full")))
        << said.toStdString();
    EXPECT_EQ(f.state->pipeline()->statusOf(PipelineStep::Rename), StepStatus::Pending);
    EXPECT_TRUE(f.state->undoStack().isEmpty());
    expectListEqualsStore(*f.state);

    dropTheFault(db);
    await(f.state->acceptAllRenames());
    EXPECT_EQ(reviewRows(db), 4);
    EXPECT_EQ(f.state->pipeline()->statusOf(PipelineStep::Rename), StepStatus::Complete);
    expectListEqualsStore(*f.state);
}

// Another process holding the store's write lock past the busy timeout fails the decision
// the same way, and it can be made again once the lock is gone.
TEST(DecisionAtomic, ALockHeldByAnotherConnectionFailsTheWholeDecision)
{
    FourToReview f;
    sqlite3* other = nullptr;
    ASSERT_EQ(
        sqlite3_open(QFile::encodeName(f.state->supportFolder() + QStringLiteral("/state.db")).constData(), &other),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const bool written = await(f.state->recordDecision(f.ids, ReviewActionKind::Accept));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_FALSE(written);
    EXPECT_TRUE(f.state->decisionError().contains(QStringLiteral("database is locked")))
        << f.state->decisionError().toStdString();
    EXPECT_EQ(reviewRows(*f.state->database()), 0);
    EXPECT_TRUE(f.state->undoStack().isEmpty());
    expectListEqualsStore(*f.state);

    EXPECT_TRUE(await(f.state->recordDecision(f.ids, ReviewActionKind::Accept)));
    EXPECT_EQ(reviewRows(*f.state->database()), 4);
    EXPECT_TRUE(f.state->decisionError().isEmpty());
    expectListEqualsStore(*f.state);
}

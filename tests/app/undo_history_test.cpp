/*
 * Checks the UndoHistory helpers on a plain QList of steps. push keeps only the newest hundred and
 * drops the oldest from the front. takeNewest pops from the back and gives nullopt on an empty
 * list. makeStep pairs each file with its own previous action.
 */
#include "app/state/undo_history.h"

#include <gtest/gtest.h>

using namespace tavik;

TEST(UndoHistory, KeepsTheNewestHundred)
{
    QList<UndoStep> stack;
    for (qint64 i = 1; i <= 101; ++i)
        UndoHistory::push(stack, UndoHistory::makeStep({ i }, { std::nullopt }, ReviewActionKind::Accept));
    ASSERT_EQ(stack.size(), 100);
    EXPECT_EQ(stack.first().fileIDs, QList<qint64> { 2 });
    EXPECT_EQ(UndoHistory::takeNewest(stack)->fileIDs, QList<qint64> { 101 });
    EXPECT_EQ(stack.size(), 99);

    QList<UndoStep> empty;
    EXPECT_FALSE(UndoHistory::takeNewest(empty).has_value());
}

TEST(UndoHistory, EachFileGetsBackItsOwnPreviousAction)
{
    const auto step = UndoHistory::makeStep(
        { 7, 8, 9 }, { ReviewActionKind::Skip, std::nullopt, ReviewActionKind::Override }, ReviewActionKind::Accept);
    // previousAction holds the first file's previous action. restoreActions turns a missing
    // previous action into Reset, so file 8 goes back to Reset.
    EXPECT_EQ(step.previousAction, ReviewActionKind::Skip);
    const QList<std::pair<qint64, ReviewActionKind>> expected
        = { { 7, ReviewActionKind::Skip }, { 8, ReviewActionKind::Reset }, { 9, ReviewActionKind::Override } };
    EXPECT_EQ(UndoHistory::restoreActions(step), expected);
    EXPECT_TRUE(UndoHistory::restoreActions(UndoHistory::makeStep({}, {}, ReviewActionKind::Accept)).isEmpty());
}

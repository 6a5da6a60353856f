#pragma once

// The review undo stack's rules: newest last, at most 100 steps, and what an undo writes
// back for each file of a step.

#include "model/records.h"

#include <QList>
#include <optional>
#include <utility>

namespace tavik::UndoHistory {

constexpr qsizetype kLimit = 100;

// Appends `step` and drops the oldest steps beyond the limit.
void push(QList<UndoStep>& stack, UndoStep step);

// Removes and returns the newest step; nothing when the stack is empty.
std::optional<UndoStep> takeNewest(QList<UndoStep>& stack);

// A step for one decision: the ids in the order passed, and each file's previous action.
UndoStep makeStep(
    const QList<qint64>& fileIDs, const QList<std::optional<ReviewActionKind>>& previous, ReviewActionKind applied);

// For each file of `step`, in order: the action an undo records (its own previous action,
// or reset when it had none).
QList<std::pair<qint64, ReviewActionKind>> restoreActions(const UndoStep& step);

} // namespace tavik::UndoHistory

/*
 * Keeps the undo stack as a list with the newest step last. It also builds a step from a decision
 * and turns a step back into the review actions an undo writes.
 */
#include "app/state/undo_history.h"

namespace tavik::UndoHistory {

void push(QList<UndoStep>& stack, UndoStep step)
{
    stack.append(std::move(step));
    if (stack.size() > kLimit)
        stack.remove(0, stack.size() - kLimit);
}

std::optional<UndoStep> takeNewest(QList<UndoStep>& stack)
{
    if (stack.isEmpty())
        return std::nullopt;
    return stack.takeLast();
}

UndoStep makeStep(
    const QList<qint64>& fileIDs, const QList<std::optional<ReviewActionKind>>& previous, ReviewActionKind applied)
{
    UndoStep step;
    step.fileIDs = fileIDs;
    step.previousActions = previous;
    // Resizing `previous` to the id count keeps entry i matched to file i. Padded entries hold
    // nothing, which restores as Reset.
    step.previousActions.resize(fileIDs.size());
    // The single previousAction mirrors the first file's entry, and is nothing when there are no
    // files.
    step.previousAction = step.previousActions.isEmpty() ? std::nullopt : step.previousActions.first();
    step.appliedAction = applied;
    return step;
}

QList<std::pair<qint64, ReviewActionKind>> restoreActions(const UndoStep& step)
{
    QList<std::pair<qint64, ReviewActionKind>> out;
    for (qsizetype i = 0; i < step.fileIDs.size(); ++i) {
        // A step built elsewhere may carry only the single previous action.
        const std::optional<ReviewActionKind> previous
            = i < step.previousActions.size() ? step.previousActions[i] : step.previousAction;
        out.append({ step.fileIDs[i], previous.value_or(ReviewActionKind::Reset) });
    }
    return out;
}

} // namespace tavik::UndoHistory

// Review decisions, undo and the bulk operations of the review steps.

#include "app/state/app_state.h"
#include "app/state/review_queries.h"
#include "app/state/undo_history.h"
#include "store/window_queries.h"
#include "util/logger.h"

#include <QPointer>

namespace tavik {
namespace {

QString logDecisionFailure(const QString& what, const std::exception& e)
{
    const QString reason = errorText(e);
    Logger::shared().error(what + QStringLiteral(" failed: ") + reason);
    return reason;
}

// The window's sentence for a decision whose outcome is not what the person asked for.
QString failureSentence(bool written, const QString& failure, const QString& notRecorded)
{
    if (failure.isEmpty())
        return {};
    if (!written)
        return notRecorded + failure;
    return QStringLiteral("The decision was recorded, but the list could not be read again: ") + failure;
}

} // namespace

QCoro::Task<bool> AppState::recordDecision(QList<qint64> fileIDs, ReviewActionKind action,
    std::optional<QString> category, std::optional<QString> sublabel, bool pushUndo)
{
    Decision decision;
    for (qint64 id : fileIDs)
        decision.actions.append({ id, action });
    decision.category = std::move(category);
    decision.sublabel = std::move(sublabel);
    if (pushUndo)
        decision.undoAs = action;
    QPointer<AppState> self(this);
    const quint64 started = ++m_decisionsStarted;
    const DecisionOutcome outcome = co_await recordActions(std::move(decision));
    if (self)
        reportDecision(started,
            failureSentence(outcome.written, outcome.failure, QStringLiteral("Could not record the decision: ")));
    co_return outcome.written;
}

QCoro::Task<AppState::DecisionOutcome> AppState::recordActions(Decision decision)
{
    if (!m_database)
        co_return DecisionOutcome {};
    QPointer<AppState> self(this);

    // One decision at a time: each reads the previous actions the earlier ones wrote.
    QFuture<void> before = m_decisionTail;
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    m_decisionTail = done->future();
    struct Finish {
        std::shared_ptr<QPromise<void>> promise;
        ~Finish() { promise->finish(); }
    } finish { done };
    if (before.isValid())
        co_await before;
    if (!self)
        co_return DecisionOutcome {};
    auto db = m_database;
    if (!db)
        co_return DecisionOutcome {};

    // An undo acts on the newest step when its turn comes, after the decisions made before it.
    std::optional<UndoStep> undone;
    if (decision.undo) {
        if (m_undoStack.isEmpty())
            co_return DecisionOutcome { true, {} };
        undone = m_undoStack.last();
        decision.actions = UndoHistory::restoreActions(*undone);
    }

    QList<qint64> ids;
    for (const auto& a : decision.actions)
        ids.append(a.first);
    // A decision on a few files reads their rows before and after its writes, in the same
    // transaction, and merges them into the list: the rows of a million-file library are
    // not read again for each key press. That holds only while no full reload reads the
    // store in between (its counts would already hold some of these writes) and the list
    // was read with the filter that stands, which stays.
    const Filter filter = m_filter;
    const quint64 reloadsBefore = m_libraryReloadsStarted;
    const auto rowsStillMerge = [&] {
        return self && self->m_libraryReloadsRunning == 0 && self->m_libraryReloadsStarted == reloadsBefore
            && self->m_filter == filter && self->m_listedFilter == filter;
    };
    const bool refreshRows = !ids.isEmpty() && ids.size() <= kRowRefreshLimit && rowsStillMerge();
    ReviewQueries::DecisionWrite write;
    write.actions = decision.actions;
    write.category = decision.category;
    write.sublabel = decision.sublabel;
    write.roles = decision.roles;
    write.readPrevious = decision.undoAs.has_value();
    if (refreshRows)
        write.rowsFilter = filter;
    ReviewQueries::DecisionRecord written;
    try {
        written = co_await ReviewQueries::record(db, std::move(write));
    } catch (const std::exception& e) {
        // Rolled back: the store holds none of it, so the list and the stack stay as they are.
        co_return DecisionOutcome { false, logDecisionFailure(QStringLiteral("recordDecision"), e) };
    }
    if (!self)
        co_return DecisionOutcome { true, {} };

    // The stack follows the store at once, whatever the list's refresh meets.
    if (undone) {
        QList<UndoStep> stack = m_undoStack;
        // Start fresh may have emptied it meanwhile.
        if (!stack.isEmpty() && stack.last() == *undone) {
            stack.removeLast();
            setUndoStack(std::move(stack));
        }
    }
    if (decision.undoAs) {
        QList<UndoStep> stack = m_undoStack;
        UndoHistory::push(stack, UndoHistory::makeStep(ids, written.previous, *decision.undoAs));
        setUndoStack(std::move(stack));
    }
    Logger::shared().info(
        QStringLiteral("review recorded for %1 files%2")
            .arg(ids.size())
            .arg(decision.undoAs ? QStringLiteral(": ") + toText(*decision.undoAs) : QStringLiteral(" (undo)")));

    if (refreshRows && rowsStillMerge()) {
        mergeDecidedRows(written.rowsBefore, written.rowsAfter);
        co_return DecisionOutcome { true, {} };
    }
    try {
        co_await reloadLibrary();
    } catch (const std::exception& e) {
        co_return DecisionOutcome { true,
            logDecisionFailure(QStringLiteral("reloading the list after a decision"), e) };
    }
    co_return DecisionOutcome { true, {} };
}

QCoro::Task<> AppState::undoLast()
{
    QPointer<AppState> self(this);
    const quint64 started = ++m_decisionsStarted;
    Decision decision;
    decision.undo = true;
    const DecisionOutcome outcome = co_await recordActions(std::move(decision));
    if (self)
        reportDecision(started,
            failureSentence(outcome.written, outcome.failure, QStringLiteral("Could not undo the last decision: ")));
}

void AppState::reportDecision(quint64 started, QString sentence)
{
    if (!sentence.isEmpty()) {
        // Said again even when the same words stand: it is another failure.
        m_decisionErrorMark = m_decisionsStarted;
        m_decisionError = std::move(sentence);
        Q_EMIT decisionErrorChanged();
    } else if (started > m_decisionErrorMark) {
        // Only a decision made once the failure was known takes its sentence away: one
        // that was already on its way says nothing about the failed one.
        setDecisionError({});
    }
}

QCoro::Task<std::optional<QList<qint64>>> AppState::allMatchingIDs(WindowQueries::Matching which)
{
    auto db = m_database;
    if (!db)
        co_return std::nullopt;
    QPointer<AppState> self(this);
    try {
        co_return co_await WindowQueries::matchingFileIDs(db, m_filter, which);
    } catch (const std::exception& e) {
        const QString reason = errorText(e);
        Logger::shared().error(QStringLiteral("listing the library failed: ") + reason);
        if (self)
            m_lastDecisionFailure = reason;
        co_return std::nullopt;
    }
}

QCoro::Task<> AppState::acceptAllAndFinish(WindowQueries::Matching which, PipelineStep step)
{
    QPointer<AppState> self(this);
    const quint64 started = ++m_decisionsStarted;
    setAcceptAllError(std::nullopt);
    m_lastDecisionFailure.clear();
    if (m_database) {
        // Every matching file in the store, not only the rows the list holds.
        const auto ids = co_await allMatchingIDs(which);
        if (!self)
            co_return;
        DecisionOutcome outcome { false, m_lastDecisionFailure };
        if (ids) {
            Decision decision;
            for (qint64 id : *ids)
                decision.actions.append({ id, ReviewActionKind::Accept });
            decision.undoAs = ReviewActionKind::Accept;
            outcome = co_await recordActions(std::move(decision));
        }
        if (!self)
            co_return;
        // A step that recorded nothing stays where it is and says why.
        if (!finishedAcceptAll(step, started, outcome))
            co_return;
    }
    m_pipeline->mark(step, StepStatus::Complete);
    m_pipeline->advance();
}

bool AppState::finishedAcceptAll(PipelineStep step, quint64 started, const DecisionOutcome& outcome)
{
    if (!outcome.written) {
        setAcceptAllError(std::pair(step,
            QStringLiteral("Could not record the decisions: ")
                + (outcome.failure.isEmpty() ? QStringLiteral("the library is not open") : outcome.failure)));
        return false;
    }
    // Recorded: the step is done, and the window says that the list lags behind.
    reportDecision(started, failureSentence(outcome.written, outcome.failure, {}));
    return true;
}

QCoro::Task<> AppState::acceptAllOrientation()
{
    co_await acceptAllAndFinish(WindowQueries::Matching::Rotated, PipelineStep::Orientation);
}

void AppState::skipOrientation()
{
    m_pipeline->mark(PipelineStep::Orientation, StepStatus::Skipped);
    m_pipeline->advance();
}

QCoro::Task<> AppState::acceptAllRenames()
{
    co_await acceptAllAndFinish(WindowQueries::Matching::Undecided, PipelineStep::Rename);
}

void AppState::skipRename()
{
    m_pipeline->mark(PipelineStep::Rename, StepStatus::Skipped);
    m_pipeline->advance();
}

QCoro::Task<> AppState::acceptAllDedupe()
{
    if (!m_database)
        co_return;
    QPointer<AppState> self(this);
    const quint64 started = ++m_decisionsStarted;
    setAcceptAllError(std::nullopt);
    // Aliases (negative ids) have no row of their own to mark or decide. A group kept
    // through an alias is left alone: its file's row is that same content.
    // Every group the store holds, read a page at a time (the list on screen may hold only
    // the first pages); the roles and the skips of the copies not kept are then written in
    // one decision: one transaction, no undo step.
    Decision decision;
    DecisionOutcome outcome;
    bool read = true;
    try {
        constexpr int kPage = 2000;
        QString after;
        for (;;) {
            const QList<DuplicateGroup> page = co_await m_database->duplicateGroupsPage(after, kPage);
            if (!self)
                co_return;
            for (const auto& group : page) {
                const auto keeper = group.recommendedKeeper();
                if (!keeper || keeper->fileID < 0)
                    continue;
                decision.roles.append({ keeper->fileID, QStringLiteral("keep") });
                for (const auto& member : group.members) {
                    if (member.fileID == keeper->fileID || member.fileID < 0)
                        continue;
                    decision.roles.append({ member.fileID, QStringLiteral("duplicate") });
                    decision.actions.append({ member.fileID, ReviewActionKind::Skip });
                }
            }
            if (page.size() < kPage)
                break;
            after = page.last().sha256;
        }
    } catch (const std::exception& e) {
        read = false;
        outcome.failure = errorText(e);
        Logger::shared().error(QStringLiteral("reading the duplicate groups failed: ") + outcome.failure);
    }
    if (!self)
        co_return;
    if (read)
        outcome = co_await recordActions(std::move(decision));
    if (!self)
        co_return;
    // Like the other bulk accepts: a step whose writes failed stays where it is and says why.
    if (!finishedAcceptAll(PipelineStep::Dedupe, started, outcome))
        co_return;
    m_pipeline->mark(PipelineStep::Dedupe, StepStatus::Complete);
    m_pipeline->advance();
}

void AppState::skipDedupe()
{
    m_pipeline->setDedupeEnabled(false);
    m_pipeline->mark(PipelineStep::Dedupe, StepStatus::Skipped);
    m_pipeline->advance();
}

QCoro::Task<> AppState::selectAll()
{
    QPointer<AppState> self(this);
    const auto ids = co_await allMatchingIDs(WindowQueries::Matching::All);
    if (!self || !ids)
        co_return;
    setSelection(QSet<qint64>(ids->begin(), ids->end()));
}

} // namespace tavik

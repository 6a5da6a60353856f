// Review decisions, undo and the bulk operations of the review steps.

#include "app/state/app_state.h"
#include "app/state/review_queries.h"
#include "app/state/undo_history.h"
#include "store/window_queries.h"
#include "util/logger.h"

#include <QPointer>

namespace tavik {
namespace {

QString logDecisionFailure(const std::exception& e)
{
    const QString reason = errorText(e);
    Logger::shared().error(QStringLiteral("recordDecision failed: ") + reason);
    return reason;
}

} // namespace

QCoro::Task<bool> AppState::recordDecision(QList<qint64> fileIDs, ReviewActionKind action,
    std::optional<QString> category, std::optional<QString> sublabel, bool pushUndo)
{
    QList<std::pair<qint64, ReviewActionKind>> actions;
    for (qint64 id : fileIDs)
        actions.append({ id, action });
    co_return co_await recordActions(std::move(actions), std::move(category), std::move(sublabel),
        pushUndo ? std::optional<ReviewActionKind>(action) : std::nullopt);
}

QCoro::Task<bool> AppState::recordActions(QList<std::pair<qint64, ReviewActionKind>> actions,
    std::optional<QString> category, std::optional<QString> sublabel, std::optional<ReviewActionKind> undoAs)
{
    if (!m_database)
        co_return false;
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
        co_return false;
    auto db = m_database;
    if (!db)
        co_return false;

    QList<qint64> ids;
    for (const auto& a : actions)
        ids.append(a.first);
    // A decision on a few files reads their rows before and after its writes and merges
    // them into the list: the rows of a million-file library are not read again for each
    // key press. That holds only while no full reload reads the store in between (its
    // counts would already hold some of these writes) and the list was read with the
    // filter that stands, which stays.
    const Filter filter = m_filter;
    const quint64 reloadsBefore = m_libraryReloadsStarted;
    const auto rowsStillMerge = [&] {
        return self && self->m_libraryReloadsRunning == 0 && self->m_libraryReloadsStarted == reloadsBefore
            && self->m_filter == filter && self->m_listedFilter == filter;
    };
    bool refreshRows = !ids.isEmpty() && ids.size() <= kRowRefreshLimit && rowsStillMerge();
    QList<std::optional<ReviewActionKind>> previous;
    QList<LibraryItem> rowsBefore;
    try {
        if (undoAs)
            previous = co_await ReviewQueries::latestActions(db, ids);
        if (refreshRows)
            rowsBefore = co_await WindowQueries::libraryRows(db, filter, ids);
        for (const auto& [id, kind] : actions)
            co_await db->recordReview(id, kind, category, sublabel);
    } catch (const std::exception& e) {
        const QString reason = logDecisionFailure(e);
        if (self)
            m_lastDecisionFailure = reason;
        co_return false;
    }
    if (!self)
        co_return false;
    try {
        refreshRows = refreshRows && rowsStillMerge();
        QList<LibraryItem> rowsAfter;
        if (refreshRows)
            rowsAfter = co_await WindowQueries::libraryRows(db, filter, ids);
        if (refreshRows && rowsStillMerge())
            mergeDecidedRows(rowsBefore, rowsAfter);
        else if (self)
            co_await reloadLibrary();
    } catch (const std::exception& e) {
        const QString reason = logDecisionFailure(e);
        if (self)
            m_lastDecisionFailure = reason;
        co_return false;
    }
    if (!self)
        co_return false;
    if (undoAs) {
        QList<UndoStep> stack = m_undoStack;
        UndoHistory::push(stack, UndoHistory::makeStep(ids, previous, *undoAs));
        setUndoStack(std::move(stack));
    }
    Logger::shared().info(QStringLiteral("review recorded for %1 files%2")
                              .arg(ids.size())
                              .arg(undoAs ? QStringLiteral(": ") + toText(*undoAs) : QStringLiteral(" (undo)")));
    co_return true;
}

QCoro::Task<> AppState::undoLast()
{
    QList<UndoStep> stack = m_undoStack;
    const std::optional<UndoStep> step = UndoHistory::takeNewest(stack);
    if (!step)
        co_return;
    // Gone from the stack whatever the writes achieve; an undo is never undoable.
    setUndoStack(std::move(stack));
    co_await recordActions(UndoHistory::restoreActions(*step), std::nullopt, std::nullopt, std::nullopt);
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
    bool recorded = true;
    setAcceptAllError(std::nullopt);
    m_lastDecisionFailure.clear();
    if (m_database) {
        // Every matching file in the store, not only the rows the list holds.
        const auto ids = co_await allMatchingIDs(which);
        if (!self)
            co_return;
        recorded = ids && co_await recordDecision(*ids, ReviewActionKind::Accept);
    }
    if (!self)
        co_return;
    // A step that recorded nothing stays where it is and says why.
    if (!recorded) {
        setAcceptAllError(std::pair(step,
            QStringLiteral("Could not record the decisions: ")
                + (m_lastDecisionFailure.isEmpty() ? QStringLiteral("the library is not open")
                                                   : m_lastDecisionFailure)));
        co_return;
    }
    m_pipeline->mark(step, StepStatus::Complete);
    m_pipeline->advance();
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
    auto db = m_database;
    if (!db)
        co_return;
    QPointer<AppState> self(this);
    setAcceptAllError(std::nullopt);
    m_lastDecisionFailure.clear();
    // Aliases (negative ids) have no row of their own to mark or decide. A group kept
    // through an alias is left alone: its file's row is that same content.
    // Every group the store holds, read a page at a time (the list on screen may hold only
    // the first pages); only the roles are kept, and written in one go.
    QList<std::pair<qint64, QString>> roles;
    QList<qint64> dropped;
    std::optional<QString> failure;
    try {
        constexpr int kPage = 2000;
        QString after;
        for (;;) {
            const QList<DuplicateGroup> page = co_await db->duplicateGroupsPage(after, kPage);
            if (!self)
                co_return;
            for (const auto& group : page) {
                const auto keeper = group.recommendedKeeper();
                if (!keeper || keeper->fileID < 0)
                    continue;
                roles.append({ keeper->fileID, QStringLiteral("keep") });
                for (const auto& member : group.members) {
                    if (member.fileID == keeper->fileID || member.fileID < 0)
                        continue;
                    roles.append({ member.fileID, QStringLiteral("duplicate") });
                    dropped.append(member.fileID);
                }
            }
            if (page.size() < kPage)
                break;
            after = page.last().sha256;
        }
        co_await db->setDuplicateRoles(roles);
    } catch (const std::exception& e) {
        failure = errorText(e);
        Logger::shared().error(QStringLiteral("recording the duplicate roles failed: ") + *failure);
    }
    if (!self)
        co_return;
    // The copies not kept are skipped in one decision: one reload of the list, no undo step.
    if (!failure && !dropped.isEmpty()) {
        const bool recorded
            = co_await recordDecision(dropped, ReviewActionKind::Skip, std::nullopt, std::nullopt, false);
        if (!self)
            co_return;
        if (!recorded)
            failure
                = m_lastDecisionFailure.isEmpty() ? QStringLiteral("the library is not open") : m_lastDecisionFailure;
    }
    if (!self)
        co_return;
    // Like the other bulk accepts: a step whose writes failed stays where it is and says why.
    if (failure) {
        setAcceptAllError(
            std::pair(PipelineStep::Dedupe, QStringLiteral("Could not record the decisions: ") + *failure));
        co_return;
    }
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

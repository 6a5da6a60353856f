/*
 * Turns the palette's query into rows and a row click into a change on the app state, then asks
 * the sheet to close. The rows and the empty text are filtered anew on every read, and both are
 * announced through queryChanged. The filter actions rewrite one field of the app's filter and
 * reload the library without waiting for it. "Open folder…" is the only action whose close waits,
 * here until the folder chooser has answered.
 */
#include "ui/palette/command_palette_presenter.h"

#include "ui/services/folder_chooser.h"
#include "ui/tasks/silent_task.h"

#include <QVariantMap>

namespace tavik {

CommandPalettePresenter::CommandPalettePresenter(QObject* parent)
    : QObject(parent)
{
}

void CommandPalettePresenter::setApp(AppState* app)
{
    if (app == m_app)
        return;
    m_app = app;
    Q_EMIT appChanged();
}

void CommandPalettePresenter::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
}

QVariantList CommandPalettePresenter::rows() const
{
    QVariantList list;
    for (const PaletteRow& row : PaletteActions::filtered(m_query))
        list.append(QVariantMap { { QStringLiteral("action"), int(row.action) }, { QStringLiteral("label"), row.label },
            { QStringLiteral("icon"), row.icon } });
    return list;
}

QString CommandPalettePresenter::emptyText() const
{
    return PaletteActions::filtered(m_query).isEmpty() ? QStringLiteral("No matching commands") : QString();
}

// Reached only from run() after its check on m_app. The other fields of the current filter are
// kept.
void CommandPalettePresenter::setDecision(DecisionKind decision)
{
    Filter f = m_app->filter();
    f.decision = decision;
    m_app->setFilter(std::move(f));
    startSilently(m_app->reloadLibrary());
}

void CommandPalettePresenter::run(int action)
{
    // Reload is the last action, so only 0 to 7 run; -1 or 8 is ignored, and so is any click
    // without an app. In those cases no close is asked for.
    if (!m_app || action < 0 || action > int(PaletteAction::Reload))
        return;
    switch (PaletteAction(action)) {
    case PaletteAction::OpenFolder:
        // The palette stays until the chooser has answered.
        openFolder();
        return;
    case PaletteAction::BuildApply:
        m_app->setApplySheetOpen(true);
        break;
    case PaletteAction::FocusMode:
        m_app->setFocusOpen(true);
        break;
    case PaletteAction::FilterAuto:
        setDecision(DecisionKind::Auto);
        break;
    case PaletteAction::FilterReview:
        setDecision(DecisionKind::Review);
        break;
    case PaletteAction::FilterSkip:
        setDecision(DecisionKind::Skip);
        break;
    case PaletteAction::ClearFilters:
        m_app->setFilter(Filter {});
        startSilently(m_app->reloadLibrary());
        break;
    case PaletteAction::Reload:
        startSilently(m_app->reloadLibrary());
        break;
    }
    Q_EMIT closeRequested();
}

void CommandPalettePresenter::openFolder()
{
    FolderChooser& chooser = FolderChooser::shared();
    QPointer<CommandPalettePresenter> self(this);
    // Shared with the callback because the chooser may answer before choose() returns, which the
    // check just below catches.
    auto answered = std::make_shared<bool>(false);
    chooser.choose({}, [self, answered](const QUrl& folder) {
        *answered = true;
        if (self)
            self->folderChosen(folder);
    });
    if (*answered)
        return;
    // Neither an answer nor an open dialog: counts as a cancel.
    if (!chooser.pending()) {
        folderCancelled();
        return;
    }
    // The dialog is open. It clears its request before it hands over a confirmed folder,
    // so whether this was a cancel is known only once that call has been made.
    auto waiting = std::make_shared<QMetaObject::Connection>();
    *waiting = connect(&chooser, &FolderChooser::pendingChanged, this, [this, answered, waiting] {
        if (FolderChooser::shared().pending())
            return;
        disconnect(*waiting);
        // Queued, so the check runs after the chooser has finished clearing its request. By then a
        // confirmed folder has already set `answered`.
        QMetaObject::invokeMethod(
            this,
            [this, answered] {
                if (!*answered)
                    folderCancelled();
            },
            Qt::QueuedConnection);
    });
}

void CommandPalettePresenter::folderChosen(const QUrl& folder)
{
    // A folder that is not local, or a missing app, starts no scan, but the palette still closes.
    if (m_app && folder.isLocalFile())
        m_app->startScan(folder.toLocalFile());
    Q_EMIT closeRequested();
}

void CommandPalettePresenter::folderCancelled()
{
    Q_EMIT closeRequested();
}

} // namespace tavik

/*
 * Decides which of three screens the root view shows, and turns menu commands, drops and chosen
 * folders into actions on the attached AppState. setApp connects the state's change signals to
 * updateScreen, so the screen is worked out again whenever the library, ingest, stats or
 * open-pipeline flag changes; screenChanged fires only when the result differs. Decision errors
 * are routed to the window notice instead. A drop and a folder picked in the chooser both end in
 * handleDrop, which checks that the path is an existing folder, fills in a default organized
 * folder when none is set, and then starts a scan. The bootstrap flag lives for the whole process
 * and is shared by every presenter.
 */
#include "ui/root/root_presenter.h"

#include "app/jobs/detached.h"
#include "app/state/app_state.h"
#include "app/state/output_folder.h"
#include "ui/services/command_bus.h"
#include "ui/services/folder_chooser.h"
#include "ui/services/platform_services.h"
#include "ui/services/window_notice.h"
#include "util/logger.h"

#include <QDir>
#include <QFileInfo>

namespace tavik {

namespace {
// Process-wide rather than per presenter: a second or recreated root view finds it already set.
// Tests set it through markBootstrapStarted, so contentShown then never starts a bootstrap of its
// own.
bool g_bootstrapped = false;
}

RootPresenter::RootPresenter(QObject* parent)
    : QObject(parent)
{
}

QString RootPresenter::startFreshMessage()
{
    return QStringLiteral("This deletes the local database and thumbnail cache. Your source photos and any "
                          "already-organized folder are NOT touched.");
}

void RootPresenter::setApp(AppState* app)
{
    // Setting the same state again returns early, so no connection is doubled and appChanged does
    // not fire for nothing.
    if (m_app == app)
        return;
    // The old state's signals are disconnected from this presenter before the switch, so they no
    // longer move this screen.
    if (m_app)
        disconnect(m_app, nullptr, this, nullptr);
    m_app = app;
    if (m_app) {
        connect(m_app, &AppState::libraryChanged, this, &RootPresenter::updateScreen);
        // The list model's row count is watched as well as the library.
        connect(m_app->libraryModel(), &RecordListModelBase::countChanged, this, &RootPresenter::updateScreen);
        connect(m_app, &AppState::ingestChanged, this, &RootPresenter::updateScreen);
        connect(m_app, &AppState::statsChanged, this, &RootPresenter::updateScreen);
        connect(m_app, &AppState::openDetailPipelineChanged, this, &RootPresenter::updateScreen);
        connect(m_app, &AppState::decisionErrorChanged, this, &RootPresenter::showDecisionError);
    }
    Q_EMIT appChanged();
    // Worked out at once, so the screen matches the new state, or is Onboarding for null, without
    // waiting for a signal.
    updateScreen();
}

void RootPresenter::showDecisionError()
{
    // A decision made in the reviewer or on a selection has no step of its own to say it
    // failed: the window's notice does, until the person closes it or a later decision works.
    const QString sentence = m_app ? m_app->decisionError() : QString();
    WindowNotice& notice = WindowNotice::shared();
    // A non-empty error is shown. An empty one dismisses the notice only while it still shows the
    // sentence this presenter put up, so a notice from elsewhere, such as a not-a-folder drop,
    // stays.
    if (!sentence.isEmpty())
        notice.show(sentence);
    else if (!m_shownDecisionError.isEmpty() && notice.message() == m_shownDecisionError)
        notice.dismiss();
    // Remembered even when empty, so the next clear compares against the latest sentence.
    m_shownDecisionError = sentence;
}

void RootPresenter::updateScreen()
{
    // Example: a filter empties the list but totalFiles is 120, which gives Hub, or Pipeline when
    // the detail pipeline is open. Onboarding needs all three conditions: an empty list, zero
    // files and an idle ingest.
    Screen next = Screen::Onboarding;
    if (m_app) {
        // Onboarding is for a library with nothing in it: a filter that matches no file
        // empties the list, not the library, so the store's count has the last word.
        if (m_app->library().isEmpty() && m_app->stats().totalFiles == 0 && m_app->ingest().phase == IngestPhase::Idle)
            next = Screen::Onboarding;
        else if (m_app->openDetailPipeline())
            next = Screen::Pipeline;
        else
            next = Screen::Hub;
    }
    // Every signal wired in setApp lands here, but QML hears only real changes.
    if (next == m_screen)
        return;
    m_screen = next;
    Q_EMIT screenChanged();
}

void RootPresenter::setConfirmStartFresh(bool on)
{
    if (m_confirmStartFresh == on)
        return;
    m_confirmStartFresh = on;
    Q_EMIT confirmStartFreshChanged();
}

void RootPresenter::contentShown()
{
    // Once per process, however often the window's content is created.
    if (!m_app || g_bootstrapped)
        return;
    // The flag is set before the call, so a contentShown reached during startBootstrap cannot
    // start it again.
    g_bootstrapped = true;
    m_app->startBootstrap();
}

bool RootPresenter::bootstrapStarted()
{
    return g_bootstrapped;
}

void RootPresenter::markBootstrapStarted()
{
    g_bootstrapped = true;
}

void RootPresenter::handleCommand(const QString& name)
{
    // Without a state, every command is ignored, even opening the ingest chooser.
    if (!m_app)
        return;
    if (name == Commands::undoReview) {
        m_app->startUndo();
    } else if (name == Commands::selectAll) {
        // The rows of the current list, that is, every file matching the filter as listed.
        QSet<qint64> ids;
        for (const LibraryItem& item : m_app->library())
            ids.insert(item.id);
        // Replaces the selection wholesale with the ids of the listed rows. A repeated id
        // collapses in the set.
        m_app->setSelection(std::move(ids));
    } else if (name == Commands::acceptSelection) {
        decideSelection(true);
    } else if (name == Commands::skipSelection) {
        decideSelection(false);
    } else if (name == Commands::openPalette) {
        m_app->setPaletteOpen(true);
    } else if (name == Commands::openFocus) {
        m_app->setFocusOpen(true);
    } else if (name == Commands::openApply) {
        m_app->setApplySheetOpen(true);
    } else if (name == Commands::openIngest) {
        chooseFolder();
    } else if (name == Commands::startFresh) {
        // Only raises the confirmation. Nothing is wiped until wipeEverything.
        setConfirmStartFresh(true);
    }
}

void RootPresenter::decideSelection(bool accept)
{
    // The selection set is copied into a list first. With nothing selected, no decision is
    // recorded.
    const QList<qint64> ids(m_app->selection().cbegin(), m_app->selection().cend());
    if (ids.isEmpty())
        return;
    // Runs as a detached job labelled recordDecision, and its outcome is not awaited here.
    detached(m_app->recordDecision(
                 ids, accept ? ReviewActionKind::Accept : ReviewActionKind::Skip, std::nullopt, std::nullopt, true),
        QStringLiteral("recordDecision"));
}

bool RootPresenter::acceptsDrag(const QList<QUrl>& urls)
{
    // True at the first local URL. An empty list, or one of remote URLs only, is refused.
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            return true;
    return false;
}

QString RootPresenter::dropLabelFor(const QList<QUrl>& urls)
{
    return PlatformServices::refusesDrag(urls) ? notAFolderLabel() : dropLabel();
}

void RootPresenter::handleDroppedUrls(const QList<QUrl>& urls)
{
    // Only the first local URL is passed on. Further dropped items are ignored.
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            handleDrop({ url });
            return;
        }
    }
    // Reached when no URL is local, an empty drop included.
    Logger::shared().warn(QStringLiteral("drop received with no fileURL providers"));
}

void RootPresenter::handleDrop(const QList<QUrl>& urls)
{
    if (urls.isEmpty() || !m_app)
        return;
    const QString path = urls.first().toLocalFile();
    // A local path that is not an existing folder is refused with a log line and the window
    // notice.
    if (!PlatformServices::isExistingFolderPath(path)) {
        Logger::shared().warn(QStringLiteral("dropped path is not a directory: ") + path);
        WindowNotice::shared().notAFolder(path);
        return;
    }
    // Set here as well as by the scan: a drop before the store is open still sets it.
    if (!m_app->organizedFolder())
        m_app->setOrganizedFolder(OutputFolder::defaultFor(path));
    m_app->startScan(path);
}

void RootPresenter::chooseFolder()
{
    // The chooser may answer after this presenter is destroyed. The guarded pointer turns that
    // late answer into nothing.
    QPointer<RootPresenter> self(this);
    FolderChooser::shared().choose({}, [self](const QUrl& url) {
        if (self)
            self->handleDrop({ url });
    });
}

void RootPresenter::backToHub()
{
    if (m_app)
        m_app->setOpenDetailPipeline(false);
}

void RootPresenter::wipeEverything()
{
    // The confirmation closes first, even when no state is attached to wipe.
    setConfirmStartFresh(false);
    if (m_app)
        m_app->startStartFresh();
}

} // namespace tavik

/*
 * Presents the apply step. It reads the state's destination, progress, report and failure, caches
 * whether the destination folder is refused, and starts real runs or dry runs. The refusal is
 * probed only when the folder text changes or a signal marks the probe stale, because recompute
 * also runs on every progress report. Each run goes through runNow as a detached coroutine, and
 * m_working keeps run disabled until the state's runApply returns.
 */
#include "ui/pipeline/apply_step.h"

#include "app/jobs/detached.h"
#include "ui/format/one_line_text.h"
#include "ui/pipeline/output_folder_choice.h"

namespace tavik {

QString ApplyStep::dryRunLine(const ApplyReport& report)
{
    // Copied 10, skipped 2 and rotated 1 give "… would copy: 10, skip: 2, rotate: 1".
    return QStringLiteral("Dry run preview — would copy: %1, skip: %2, rotate: %3")
        .arg(report.copied)
        .arg(report.skipped)
        .arg(report.rotated);
}

bool ApplyStep::showLanding() const
{
    if (!app() || app()->applyProgress())
        return false;
    // A real run that stopped before its first copy lands too, with the reason; a dry run
    // that did stays on the pane, which says it at the destination.
    if (const auto& failure = app()->applyFailure())
        return !failure->dryRun;
    // With no failure, the landing shows after a finished real run that left a report.
    return app()->lastApplyReport() && !app()->lastDryRun();
}

bool ApplyStep::hasDestination() const
{
    return app() && app()->organizedFolder();
}

QString ApplyStep::destinationText() const
{
    return hasDestination() ? OneLineText::of(*app()->organizedFolder()) : QStringLiteral("(set destination)");
}

bool ApplyStep::progressVisible() const
{
    return app() && app()->applyProgress();
}

qint64 ApplyStep::progressProcessed() const
{
    return progressVisible() ? app()->applyProgress()->processed : 0;
}

qint64 ApplyStep::progressTotal() const
{
    return progressVisible() ? app()->applyProgress()->total : 0;
}

QString ApplyStep::progressMessage() const
{
    return progressVisible() ? app()->applyProgress()->current : QString();
}

QString ApplyStep::dryRunText() const
{
    if (!app() || !app()->lastApplyReport() || !app()->lastDryRun())
        return {};
    return dryRunLine(*app()->lastApplyReport());
}

bool ApplyStep::runEnabled() const
{
    // hasDestination comes first, so app() is not null when applyRunning is read.
    return hasDestination() && !m_working && !app()->applyRunning() && !m_refusal;
}

QString ApplyStep::destinationError() const
{
    // A refused choice's reason is shown even when no destination is set.
    if (m_refusedChoice)
        return *m_refusedChoice;
    if (!hasDestination())
        return {};
    if (m_refusal)
        return *m_refusal;
    // A failure shows only for the folder it was about, so a newly chosen destination does not
    // inherit it.
    if (const auto& failure = app()->applyFailure(); failure && failure->folder == *app()->organizedFolder())
        return failure->sentence;
    return {};
}

void ApplyStep::recompute()
{
    // Looked at on the disk only when the folder changes or a run has ended, not on every
    // progress report.
    const QString folder = app() ? app()->organizedFolderText() : QString();
    // A progress report leaves both the flag and the folder unchanged and returns here.
    if (!m_probeStale && folder == m_probedFolder)
        return;
    m_probeStale = false;
    m_probedFolder = folder;
    // An empty folder text means no destination, so nothing is probed.
    m_refusal = folder.isEmpty() ? std::nullopt : app()->outputRefusal(folder);
}

void ApplyStep::run(bool dryRun)
{
    if (!runEnabled())
        return;
    detached(runNow(dryRun), QStringLiteral("runApply"));
}

QCoro::Task<> ApplyStep::runNow(bool dryRun)
{
    // The step may be destroyed while the run is awaited; only self is checked after the await.
    QPointer<ApplyStep> self(this);
    QPointer<AppState> state(app());
    setWorking(true);
    const Preferences* prefs = state->preferences();
    co_await state->runApply(dryRun, prefs->autoOnly(), prefs->autoRotate());
    if (self)
        self->setWorking(false);
}

void ApplyStep::setWorking(bool working)
{
    if (working == m_working)
        return;
    m_working = working;
    update();
}

void ApplyStep::chooseDestination(const QUrl& folder)
{
    if (!app() || folder.isEmpty())
        return;
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
    // The returned optional is kept as-is: a reason shows under the destination, and an empty one
    // clears the old reason.
    m_refusedChoice = app()->chooseOrganizedFolder(path);
    // Forces a fresh probe even when the folder text stays the same, as when the same folder is
    // chosen again.
    m_probeStale = true;
    update();
}

void ApplyStep::chooseFolder()
{
    QPointer<ApplyStep> self(this);
    // The folder may arrive after this step is gone, so the callback holds a guarded pointer.
    chooseOutputFolder(app(), [self](const QUrl& url) {
        if (self)
            self->chooseDestination(url);
    });
}

void ApplyStep::watch(AppState& app)
{
    // The check depends on the scanned folders too; marked stale before the recompute.
    for (auto signal : { &AppState::scannedRootsChanged, &AppState::sourceFolderChanged })
        connect(&app, signal, this, [this] { m_probeStale = true; });
    follow(&app, &AppState::scannedRootsChanged);
    follow(&app, &AppState::lastApplyReportChanged);
    follow(&app, &AppState::lastDryRunChanged);
    follow(&app, &AppState::applyProgressChanged);
    // A new destination or source replaces a refused choice's reason.
    connect(&app, &AppState::organizedFolderChanged, this, [this] { m_refusedChoice.reset(); });
    // Connected before the follow below, so the old reason is gone by the time that update
    // recomputes and the view reads destinationError.
    connect(&app, &AppState::sourceFolderChanged, this, [this] { m_refusedChoice.reset(); });
    follow(&app, &AppState::organizedFolderChanged);
    follow(&app, &AppState::sourceFolderChanged);
    // A run that ends or fails may have changed the folder on disk, so the next recompute probes
    // it again even with the same text.
    connect(&app, &AppState::applyRunningChanged, this, [this] { m_probeStale = true; });
    connect(&app, &AppState::applyFailureChanged, this, [this] { m_probeStale = true; });

    follow(&app, &AppState::applyRunningChanged);
    follow(&app, &AppState::applyFailureChanged);
}

} // namespace tavik

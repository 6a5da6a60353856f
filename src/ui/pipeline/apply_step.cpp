#include "ui/pipeline/apply_step.h"

#include "app/jobs/detached.h"
#include "app/state/output_folder.h"
#include "ui/format/one_line_text.h"

namespace tavik {

QString ApplyStep::dryRunLine(const ApplyReport& report)
{
    return QStringLiteral("Dry run preview — would copy: %1, skip: %2, rotate: %3")
        .arg(report.copied)
        .arg(report.skipped)
        .arg(report.rotated);
}

bool ApplyStep::showLanding() const
{
    return app() && app()->lastApplyReport() && !app()->lastDryRun() && !app()->applyProgress();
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
    return hasDestination() && !m_working && !app()->applyRunning()
        && !OutputFolder::refusal(*app()->organizedFolder(), app()->sourceFolder());
}

QString ApplyStep::destinationError() const
{
    if (m_refusedChoice)
        return *m_refusedChoice;
    if (!hasDestination())
        return {};
    return OutputFolder::refusal(*app()->organizedFolder(), app()->sourceFolder()).value_or(QString());
}

void ApplyStep::run(bool dryRun)
{
    if (!runEnabled())
        return;
    detached(runNow(dryRun), QStringLiteral("runApply"));
}

QCoro::Task<> ApplyStep::runNow(bool dryRun)
{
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
    m_refusedChoice = OutputFolder::refusal(path, app()->sourceFolder());
    if (!m_refusedChoice)
        app()->setOrganizedFolderText(path);
    update();
}

void ApplyStep::watch(AppState& app)
{
    follow(&app, &AppState::lastApplyReportChanged);
    follow(&app, &AppState::lastDryRunChanged);
    follow(&app, &AppState::applyProgressChanged);
    // A new destination or source replaces a refused choice's reason.
    connect(&app, &AppState::organizedFolderChanged, this, [this] { m_refusedChoice.reset(); });
    connect(&app, &AppState::sourceFolderChanged, this, [this] { m_refusedChoice.reset(); });
    follow(&app, &AppState::organizedFolderChanged);
    follow(&app, &AppState::sourceFolderChanged);
    follow(&app, &AppState::applyRunningChanged);
}

} // namespace tavik

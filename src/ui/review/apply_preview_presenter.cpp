/*
 * Drives the apply sheet. It mirrors AppState's listing counts, destination, apply progress and
 * last report into properties, and starts a run through runAndReport. setApp wires the signals and
 * seeds the options from the preferences, and recount keeps the four cards in step with the counts
 * and the decision filter. A run the sheet starts holds m_working until its own report arrives. A
 * run started elsewhere is tracked through m_watchingOtherRun, so its report is taken from
 * lastApplyReport instead.
 */
#include "ui/review/apply_preview_presenter.h"

#include "app/jobs/detached.h"
#include "app/state/app_state.h"
#include "ui/format/one_line_text.h"
#include "ui/services/folder_chooser.h"

#include <algorithm>

namespace tavik {
namespace {

// Both objects are held by QPointer because the task is detached, and either may be destroyed
// while the run is awaited.
QCoro::Task<> runAndReport(QPointer<ApplyPreviewPresenter> sheet, QPointer<AppState> app, bool dryRun, bool autoOnly,
    bool autoRotate, std::function<void(std::optional<ApplyReport>)> done)
{
    if (!app)
        co_return;
    std::optional<ApplyReport> report = co_await app->runApply(dryRun, autoOnly, autoRotate);
    // A sheet closed meanwhile has nobody to show the report to; the run went on anyway.
    if (sheet)
        done(report);
}

} // namespace

ApplyPreviewPresenter::Counts ApplyPreviewPresenter::countsOf(
    const AppDatabase::ListingCounts& store, std::optional<DecisionKind> decision)
{
    // A decision filter narrows the list to the files of that decision; "accept" and
    // "none" count only in the total.
    const auto shown = [&](DecisionKind kind) { return !decision || *decision == kind ? int(store.decided(kind)) : 0; };
    Counts c;
    c.total = decision ? int(store.decided(*decision)) : int(store.total());
    c.autoCount = shown(DecisionKind::Auto);
    c.review = shown(DecisionKind::Review);
    c.skip = shown(DecisionKind::Skip);
    return c;
}

QString ApplyPreviewPresenter::resultLine(const ApplyReport& r)
{
    return QStringLiteral("copied: %1 · skipped: %2 · rotated: %3 · pending: %4 · errors: %5")
        .arg(r.copied)
        .arg(r.skipped)
        .arg(r.rotated)
        .arg(r.pending)
        .arg(r.errors);
}

ApplyPreviewPresenter::ApplyPreviewPresenter(QObject* parent)
    : QObject(parent)
{
}

ApplyPreviewPresenter::ApplyPreviewPresenter(AppState* app, QObject* parent)
    : QObject(parent)
{
    setApp(app);
}

void ApplyPreviewPresenter::setApp(AppState* app)
{
    // Setting the same app again is a no-op, so its signals are never connected twice.
    if (m_app == app)
        return;
    // Every connection from the old app to this sheet is dropped before the new one is wired.
    if (m_app)
        disconnect(m_app, nullptr, this, nullptr);
    m_app = app;
    if (m_app) {
        connect(m_app, &AppState::libraryChanged, this, &ApplyPreviewPresenter::recount);
        connect(m_app, &AppState::listingCountsChanged, this, &ApplyPreviewPresenter::recount);
        // A changed folder clears any refused choice, since that refusal no longer describes the
        // destination shown.
        auto destination = [this] {
            m_refusedChoice.reset();
            Q_EMIT destinationChanged();
            Q_EMIT runStateChanged();
        };
        connect(m_app, &AppState::organizedFolderChanged, this, destination);
        connect(m_app, &AppState::sourceFolderChanged, this, destination);
        connect(m_app, &AppState::scannedRootsChanged, this, destination);
        // A run ended: a folder it could not make says so at the destination.
        connect(m_app, &AppState::applyFailureChanged, this, &ApplyPreviewPresenter::destinationChanged);
        connect(m_app, &AppState::applyRunningChanged, this, &ApplyPreviewPresenter::applyRunningChanged);
        connect(m_app, &AppState::applyProgressChanged, this, [this] {
            Q_EMIT progressChanged();
            Q_EMIT runStateChanged();
        });
        connect(m_app, &AppState::lastApplyReportChanged, this, &ApplyPreviewPresenter::lastReportChanged);
        // The stored preferences give the options their first values; the sheet does not
        // write them back.
        if (Preferences* prefs = m_app->preferences()) {
            m_autoOnly = prefs->autoOnly();
            m_autoRotate = prefs->autoRotate();
        }
        // A run already in progress when the app is attached was not started here, so its report
        // is later taken from lastApplyReport.
        m_watchingOtherRun = running();
    }
    // Every property is re-announced so that bound views refresh after the app is swapped; recount
    // only signals if the counts actually differ.
    Q_EMIT appChanged();
    Q_EMIT optionsChanged();
    Q_EMIT destinationChanged();
    Q_EMIT runStateChanged();
    Q_EMIT progressChanged();
    recount();
}

void ApplyPreviewPresenter::recount()
{
    // Without an app every card reads zero.
    const Counts counts = m_app ? countsOf(m_app->listingCounts(), m_app->filter().decision) : Counts {};
    // Unchanged counts emit nothing, so the frequent library and count signals do not redraw the
    // cards.
    if (counts == m_counts)
        return;
    m_counts = counts;
    Q_EMIT countsChanged();
}

QVariantList ApplyPreviewPresenter::cards() const
{
    auto card = [](const QString& label, int value, const QString& tone) {
        return QVariantMap { { QStringLiteral("label"), label.toUpper() }, { QStringLiteral("value"), value },
            { QStringLiteral("tone"), tone } };
    };
    // Always four cards in this order; labels are upper-cased, and the tone names go to the view
    // as they are.
    return { card(QStringLiteral("Total"), m_counts.total, QStringLiteral("primary")),
        card(QStringLiteral("Auto"), m_counts.autoCount, QStringLiteral("accent")),
        card(QStringLiteral("Review"), m_counts.review, QStringLiteral("amber")),
        card(QStringLiteral("Skip"), m_counts.skip, QStringLiteral("coral")) };
}

void ApplyPreviewPresenter::setDryRun(bool on)
{
    if (m_dryRun == on)
        return;
    m_dryRun = on;
    Q_EMIT optionsChanged();
}

void ApplyPreviewPresenter::setAutoOnly(bool on)
{
    if (m_autoOnly == on)
        return;
    m_autoOnly = on;
    Q_EMIT optionsChanged();
}

void ApplyPreviewPresenter::setAutoRotate(bool on)
{
    if (m_autoRotate == on)
        return;
    m_autoRotate = on;
    Q_EMIT optionsChanged();
}

QString ApplyPreviewPresenter::runTitle() const
{
    return m_dryRun ? QStringLiteral("Run dry-run") : QStringLiteral("Execute");
}

bool ApplyPreviewPresenter::hasDestination() const
{
    return m_app && m_app->organizedFolder().has_value();
}

QString ApplyPreviewPresenter::destinationText() const
{
    return hasDestination() ? OneLineText::of(*m_app->organizedFolder()) : QStringLiteral("(not set)");
}

QString ApplyPreviewPresenter::destinationError() const
{
    // A refused choice from the chooser wins, then a refusal of the current folder, then the last
    // run's failure, but only if that failure was for this same folder.
    if (m_refusedChoice)
        return *m_refusedChoice;
    if (!hasDestination())
        return {};
    const QString& folder = *m_app->organizedFolder();
    if (auto problem = m_app->outputRefusal(folder))
        return *problem;
    if (const auto& failure = m_app->applyFailure(); failure && failure->folder == folder)
        return failure->sentence;
    return {};
}

bool ApplyPreviewPresenter::running() const
{
    // Progress that is still set counts as running even after applyRunning drops, and so does the
    // sheet's own run before the app reports it.
    return m_working || (m_app && (m_app->applyRunning() || m_app->applyProgress().has_value()));
}

bool ApplyPreviewPresenter::canRun() const
{
    // Running needs no run in progress, a destination and no refusal of that destination; the
    // order lets the dereference rely on hasDestination.
    return !running() && hasDestination() && !m_app->outputRefusal(*m_app->organizedFolder());
}

bool ApplyPreviewPresenter::hasProgress() const
{
    return m_app && m_app->applyProgress().has_value();
}

double ApplyPreviewPresenter::progressFraction() const
{
    if (!hasProgress())
        return 0;
    const ApplyProgress& p = *m_app->applyProgress();
    // The total is raised to at least 1 and the result clamped: 0 of 0 gives 0, and 7 of 5 gives
    // 1.0.
    return std::clamp(double(p.processed) / double(std::max<qint64>(p.total, 1)), 0.0, 1.0);
}

QString ApplyPreviewPresenter::progressCountText() const
{
    if (!hasProgress())
        return {};
    const ApplyProgress& p = *m_app->applyProgress();
    return QString::number(p.processed) + QStringLiteral(" / ") + QString::number(p.total);
}

QString ApplyPreviewPresenter::progressFile() const
{
    return hasProgress() ? OneLineText::of(m_app->applyProgress()->current) : QString();
}

QString ApplyPreviewPresenter::resultText() const
{
    return m_report ? resultLine(*m_report) : QString();
}

void ApplyPreviewPresenter::openChooser()
{
    // If the sheet is closed before a folder is picked, the pick is dropped.
    QPointer<ApplyPreviewPresenter> self(this);
    QPointer<AppState> state(m_app);
    const auto check
        = [state](const QString& folder) { return state ? state->outputRefusal(folder) : std::optional<QString>(); };
    FolderChooser::shared().choose(
        { chooserAcceptLabel(), true, FolderChooser::Destination, check }, [self](const QUrl& folder) {
            if (self)
                self->chooseDestination(folder);
        });
}

void ApplyPreviewPresenter::chooseDestination(const QUrl& folder)
{
    if (!m_app)
        return;
    // A non-local URL is passed on as its full string.
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
    // The refusal is kept and shown at the destination until a later choice is accepted or a
    // folder signal clears it.
    if (auto problem = m_app->chooseOrganizedFolder(path)) {
        m_refusedChoice = *problem;
        Q_EMIT destinationChanged();
        Q_EMIT runStateChanged();
        return;
    }
    // An accepted choice clears an earlier refusal; the folder-change signal from the app clears
    // it as well.
    if (m_refusedChoice) {
        m_refusedChoice.reset();
        Q_EMIT destinationChanged();
    }
}

void ApplyPreviewPresenter::execute()
{
    if (!canRun())
        return;
    // Set before the launch, so running() is true at once and a second execute is refused by
    // canRun.
    setWorking(true);
    QPointer<ApplyPreviewPresenter> self(this);
    detached(runAndReport(self, m_app, m_dryRun, m_autoOnly, m_autoRotate,
                 [self](std::optional<ApplyReport> report) {
                     // Only reached while the sheet exists, because runAndReport checks it. An
                     // empty report is stored too and clears the previous result.
                     self->setReport(std::move(report));
                     self->setWorking(false);
                 }),
        QStringLiteral("runApply"));
}

void ApplyPreviewPresenter::setWorking(bool on)
{
    if (m_working == on)
        return;
    m_working = on;
    Q_EMIT runStateChanged();
}

void ApplyPreviewPresenter::setReport(std::optional<ApplyReport> report)
{
    m_report = std::move(report);
    Q_EMIT reportChanged();
}

void ApplyPreviewPresenter::applyRunningChanged()
{
    // A run that starts while the sheet has none of its own is marked as another's; any end of a
    // run clears the mark.
    if (m_app && m_app->applyRunning() && !m_working)
        m_watchingOtherRun = true;
    else if (m_app && !m_app->applyRunning())
        m_watchingOtherRun = false;
    Q_EMIT runStateChanged();
}

// The connection that calls this slot only exists while m_app is set, so m_app is not null here.
void ApplyPreviewPresenter::lastReportChanged()
{
    // The report of a run that ended while this sheet watched it without having started it.
    if (m_watchingOtherRun && !m_working && m_app->lastApplyReport())
        setReport(m_app->lastApplyReport());
}

} // namespace tavik

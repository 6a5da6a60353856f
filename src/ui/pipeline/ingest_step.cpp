/*
 * Exposes the ingest step's state from the app state: whether a scan or classification is running,
 * its progress, its stop and error texts, and the folders. Stopping cancels whichever of the two
 * tasks is running. Ingesting a folder first sets a default output folder if none is set, then
 * starts the scan. Continuing with an existing library completes the step and moves on to
 * orientation.
 */
#include "ui/pipeline/ingest_step.h"

#include "app/state/output_folder.h"

namespace tavik {

QString IngestStep::progressLine(const IngestProgress& progress)
{
    // The phase's text, then " — ", then the progress message.
    return toText(progress.phase) + QStringLiteral(" — ") + progress.message;
}

bool IngestStep::running() const
{
    // Classification counts as running too, so the title and the stop button keep their running
    // form after the walk ends.
    return app() && (app()->ingestRunning() || app()->classifyRunning());
}

QString IngestStep::title() const
{
    return running() ? QStringLiteral("Ingesting your folder") : QStringLiteral("Add a folder to start");
}

QString IngestStep::subtitle() const
{
    return running() ? QStringLiteral("Walking, hashing, classifying. The other steps unlock when this finishes.")
                     : QStringLiteral("Drop a folder anywhere on this window, or click below. Ctrl+O works too.");
}

qint64 IngestStep::progressProcessed() const
{
    return app() ? app()->ingest().processed : 0;
}

qint64 IngestStep::progressTotal() const
{
    // The total is never below 1, so the bar's range is not empty while the total is still 0.
    return app() ? std::max<qint64>(app()->ingest().total, 1) : 1;
}

QString IngestStep::progressMessage() const
{
    return app() ? progressLine(app()->ingest()) : QString();
}

bool IngestStep::canceling() const
{
    if (!app())
        return false;
    // The cancel flag of the task that is running: the ingest while it runs, otherwise
    // classification.
    return app()->ingestRunning() ? app()->ingestCanceling() : app()->classifyCanceling();
}

QString IngestStep::stopTitle() const
{
    return canceling() ? QStringLiteral("Stopping…") : QStringLiteral("Stop");
}

bool IngestStep::stopEnabled() const
{
    // Disabled once a cancel is requested, so another click waits until the task ends.
    return running() && !canceling();
}

QString IngestStep::errorText() const
{
    if (!app() || running())
        return {};
    const QString& message = app()->ingest().message;
    // Only a message that starts with "Error: " counts, and only while nothing is running.
    return message.startsWith(QStringLiteral("Error: ")) ? message : QString();
}

bool IngestStep::openEnabled() const
{
    // Opening is refused only during the scan itself, so a folder can be picked while
    // classification runs.
    return app() && !app()->ingestRunning();
}

bool IngestStep::continueOffered() const
{
    return app() && !app()->library().isEmpty();
}

QString IngestStep::continueTitle() const
{
    const qsizetype n = app() ? app()->library().size() : 0;
    return QStringLiteral("Continue with %1 existing files").arg(n);
}

QString IngestStep::sourceText() const
{
    return app() ? app()->sourceFolderText() : QString();
}

QString IngestStep::destinationText() const
{
    return app() ? app()->organizedFolderText() : QString();
}

void IngestStep::stop()
{
    // A second stop during a cancel is ignored.
    if (!app() || canceling())
        return;
    if (app()->ingestRunning())
        app()->cancelIngest();
    else if (app()->classifyRunning())
        app()->cancelClassify();
}

void IngestStep::ingestFolder(const QUrl& folder)
{
    if (!app() || folder.isEmpty() || !openEnabled())
        return;
    // A non-local URL is passed on as its string form.
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
    if (path.isEmpty())
        return;
    // Shown at once, before the scan starts (and kept when no database is open).
    if (app()->organizedFolder() == std::nullopt) {
        // defaultFor may return nothing; then no output folder is set and the scan starts anyway.
        if (auto output = OutputFolder::defaultFor(path))
            app()->setOrganizedFolder(*output);
    }
    app()->startScan(path);
}

void IngestStep::continueWithLibrary()
{
    if (PipelineModel* p = pipeline()) {
        // Marks ingest complete and moves to Orientation without a new scan.
        p->mark(PipelineStep::Ingest, StepStatus::Complete);
        p->setCurrent(PipelineStep::Orientation);
    }
}

void IngestStep::watch(AppState& app)
{
    // Every property reads from these eight signals, so each one triggers the same refresh.
    follow(&app, &AppState::ingestChanged);
    follow(&app, &AppState::ingestTaskChanged);
    follow(&app, &AppState::classifyTaskChanged);
    follow(&app, &AppState::ingestCancelingChanged);
    follow(&app, &AppState::classifyCancelingChanged);
    follow(&app, &AppState::libraryChanged);
    follow(&app, &AppState::sourceFolderChanged);
    follow(&app, &AppState::organizedFolderChanged);
}

} // namespace tavik

// The scan, classify and face-indexing jobs: one stored handle each, progress posted to
// the GUI thread, and the end steps. A second start of a running kind is refused: two
// jobs would share one handle (Stop would reach only one) and clear each other's flags.

#include "app/jobs/worker_thread.h"
#include "app/state/app_state.h"
#include "app/state/output_folder.h"
#include "app/state/workers.h"
#include "util/logger.h"

#include <QPointer>

namespace tavik {
namespace {

// Futures are made outside the coroutines: GCC 12 mishandles lambda temporaries inside a
// co_await expression.
QFuture<void> scanWork(std::shared_ptr<AppDatabase> db, std::shared_ptr<Classifier> classifier, QString thumbs,
    QString folder, QString output, std::function<void(IngestProgress)> progress, std::stop_token stop)
{
    return runOnWorkerThread([=] { Workers::scan(db, classifier, thumbs, folder, output, progress, stop); });
}

QFuture<void> classifyWork(std::shared_ptr<AppDatabase> db, std::shared_ptr<Classifier> classifier, QString thumbs,
    bool epson, std::function<void(IngestProgress)> progress, std::stop_token stop)
{
    return runOnWorkerThread([=] { Workers::classify(db, classifier, thumbs, epson, progress, stop); });
}

QFuture<void> faceWork(
    std::shared_ptr<AppDatabase> db, std::function<void(FaceIndexProgress)> progress, std::stop_token stop)
{
    return runOnWorkerThread([=] { Workers::indexFaces(db, progress, stop); });
}

// A job's log line ends with what it did not do, as the views say it.
QString withTally(const QString& text)
{
    // A non-empty tally text is joined to the log line with ". " in front, and an empty one adds
    // nothing, so a line with no tally ends without a dangling separator.
    return text.isEmpty() ? QString() : QStringLiteral(". ") + text;
}

// Turns the worker's outcome into a code and a text, so each job can branch on the result without
// wrapping its end steps in a try block. CancelledError is tried first, so a stop yields 1 even if
// that error is also a std::exception.
QCoro::Task<std::pair<int, QString>> awaitWorker(QFuture<void> work)
{
    // 0 finished, 1 cancelled, 2 failed with the text.
    try {
        co_await work;
        co_return std::pair<int, QString> { 0, QString() };
    } catch (const CancelledError&) {
        co_return std::pair<int, QString> { 1, QString() };
    } catch (const std::exception& e) {
        co_return std::pair<int, QString> { 2, errorText(e) };
    }
}

} // namespace

// The reporter holds only a QPointer and posts each value to the GUI thread, so the worker never
// touches AppState directly. A value posted after AppState is destroyed is dropped.
std::function<void(IngestProgress)> AppState::ingestProgressReporter()
{
    QPointer<AppState> self(this);
    return [self](IngestProgress progress) {
        postToGui([self, progress = std::move(progress)]() mutable {
            if (self)
                self->setIngest(std::move(progress));
        });
    };
}

std::function<void(FaceIndexProgress)> AppState::faceProgressReporter()
{
    QPointer<AppState> self(this);
    return [self](FaceIndexProgress progress) {
        postToGui([self, progress = std::move(progress)]() mutable {
            if (self)
                self->setFaceProgress(std::move(progress));
        });
    };
}

// Counts from the last reported progress are kept, so tallies built from m_ingest afterwards still
// see what the job did. Only the phase changes, plus the message on cancel.
void AppState::markIngestEnded(bool canceled)
{
    IngestProgress p = m_ingest;
    p.phase = IngestPhase::Done;
    if (canceled)
        p.message = QStringLiteral("Canceled");
    setIngest(std::move(p));
}

void AppState::markIngestFailed(const QString& error)
{
    // The phase stays the one last reported.
    IngestProgress p = m_ingest;
    p.message = QStringLiteral("Error: ") + error;
    setIngest(std::move(p));
}

// The job's outcome is already logged by the caller, so reload errors are swallowed here. A failed
// library reload still lets the stats refresh be tried, once self is confirmed alive after the
// first await.
QCoro::Task<> AppState::reloadAfterJob()
{
    QPointer<AppState> self(this);
    try {
        co_await reloadLibrary();
    } catch (const std::exception&) {
    }
    if (!self)
        co_return;
    try {
        co_await refreshStats();
    } catch (const std::exception&) {
    }
}

QCoro::Task<> AppState::scanFolder(QString folder)
{
    if (!m_database)
        co_return;
    // The refusal comes before any state is touched, so a refused start leaves the running scan's
    // progress, tally and pipeline step as they are.
    if (m_ingestTask || m_freshRunning) {
        Logger::shared().warn(QStringLiteral("scanFolder refused: ")
            + (m_ingestTask ? QStringLiteral("a scan is already running") : QStringLiteral("start fresh is running")));
        co_return;
    }
    setSourceFolder(folder);
    addScannedRoot(folder);
    // An output folder is chosen only when none is set. When defaultFor gives nothing, because the
    // default would overlap the source, the organized folder stays unset.
    if (!m_organizedFolder) {
        if (auto output = OutputFolder::defaultFor(folder))
            setOrganizedFolder(*output);
        else
            Logger::shared().warn(QStringLiteral("no default output folder: \"Organized\" beside ") + folder
                + QStringLiteral(" would overlap it"));
    }
    setIngest(IngestProgress { IngestPhase::Walking, 0, 0, folder, std::nullopt });
    setTally(m_scanTally, std::nullopt);
    m_pipeline->mark(PipelineStep::Ingest, StepStatus::Running);
    m_pipeline->setCurrent(PipelineStep::Ingest);
    setIngestCanceling(false);

    // The handle is stored before the first co_await, so a second scanFolder arriving meanwhile
    // sees m_ingestTask and is refused. beginBusy is keyed by the job id, the same id endBusy uses
    // when the job ends.
    const JobHandle job = JobHandle::create();
    beginBusy(job.id(), HubAction::Scan);
    m_ingestTask = job;
    Q_EMIT ingestTaskChanged();
    co_await runScanJob(job, folder);
}

QCoro::Task<> AppState::runScanJob(JobHandle job, QString folder)
{
    // Everything the worker needs is copied into locals before awaiting, because members may be
    // reset by startFresh and this may be destroyed while the worker runs.
    QPointer<AppState> self(this);
    auto db = m_database;
    auto classifier = m_classifier;
    const QString thumbs = m_thumbCache;
    const QString output = organizedFolderText(); // copies are never scanned as sources
    auto progress = ingestProgressReporter();
    const std::stop_token stop = job.token();

    const auto [end, error] = co_await awaitWorker(scanWork(db, classifier, thumbs, folder, output, progress, stop));
    // Every progress value the worker posted lands before the end steps.
    co_await guiHop();
    // If AppState was destroyed during the run, only the handle is finished, and the end steps
    // that need the object are skipped.
    if (!self) {
        job.finish();
        co_return;
    }
    Logger& log = Logger::shared();
    if (end == 0) {
        // Marking the end comes before the tally, because ofScan reads the updated m_ingest.
        markIngestEnded(false);
        setTally(m_scanTally, JobTallies::ofScan(m_ingest, false));
        m_pipeline->mark(PipelineStep::Ingest, StepStatus::Complete);
        co_await reloadAfterJob();
        // Self is checked again after each await, since reloadAfterJob can suspend long enough for
        // AppState to go away.
        if (self)
            log.info(QStringLiteral("scan finished: %1 files").arg(self->stats().totalFiles));
        if (self) {
            try {
                // Duplicate groups are reloaded only after a finished scan. If that fails, the old
                // list stays.
                co_await self->reloadDuplicates();
            } catch (const std::exception&) {
            }
        }
    } else if (end == 1) {
        log.info(QStringLiteral("scan canceled"));
        markIngestEnded(true);
        setTally(m_scanTally, JobTallies::ofScan(m_ingest, true));
        // A stopped scan leaves the step Skipped rather than Complete, and the library is still
        // reloaded to show the files it did store.
        m_pipeline->mark(PipelineStep::Ingest, StepStatus::Skipped);
        co_await reloadAfterJob();
    } else {
        log.error(QStringLiteral("scan failed: ") + error);
        markIngestFailed(error);
        // No job is behind the step any more: it is not running.
        m_pipeline->mark(PipelineStep::Ingest, StepStatus::Pending);
    }
    if (self) {
        // The changed signal and the canceling reset follow only when clearOwnHandle reports it
        // cleared the slot. endBusy runs either way, keyed by this job's id.
        if (self->clearOwnHandle(self->m_ingestTask, job)) {
            Q_EMIT self->ingestTaskChanged();
            self->setIngestCanceling(false);
        }
        self->endBusy(job.id());
    }
    // finish is reached on every path below the worker, including when self is gone.
    job.finish();
}

QCoro::Task<> AppState::classifyAll()
{
    if (!m_database)
        co_return;
    if (m_classifyTask || m_freshRunning) {
        Logger::shared().warn(QStringLiteral("classifyAll refused: ")
            + (m_classifyTask ? QStringLiteral("a classification is already running")
                              : QStringLiteral("start fresh is running")));
        co_return;
    }
    // Classification writes into the same m_ingest as a scan, so the scan's progress view shows
    // its phase and counts.
    setIngest(IngestProgress { IngestPhase::Classifying, 0, 0, QStringLiteral("Starting"), std::nullopt });
    setTally(m_classifyTally, std::nullopt);
    setClassifyCanceling(false);
    const JobHandle job = JobHandle::create();
    beginBusy(job.id(), HubAction::Classify);
    // The flag is read once at start, so changing it during a run does not affect this job.
    const bool epson = m_epsonFotoLogic;
    m_classifyTask = job;
    Q_EMIT classifyTaskChanged();
    co_await runClassifyJob(job, epson);
}

QCoro::Task<> AppState::runClassifyJob(JobHandle job, bool epsonFotoLogic)
{
    QPointer<AppState> self(this);
    auto db = m_database;
    auto classifier = m_classifier;
    const QString thumbs = m_thumbCache;
    auto progress = ingestProgressReporter();
    const std::stop_token stop = job.token();

    const auto [end, error]
        = co_await awaitWorker(classifyWork(db, classifier, thumbs, epsonFotoLogic, progress, stop));
    co_await guiHop();
    if (!self) {
        job.finish();
        co_return;
    }
    if (end == 0) {
        markIngestEnded(false);
        // The copy is taken right after the end is marked, so the tally and the log line read the
        // same final counts. This holds even though reloadAfterJob suspends in between.
        const IngestProgress ended = m_ingest;
        const JobTally tally = JobTallies::ofClassify(ended, false);
        setTally(m_classifyTally, tally);
        // Only a finished classification touches the pipeline, setting Rename to Pending. Cancel
        // and failure leave it as it was.
        m_pipeline->mark(PipelineStep::Rename, StepStatus::Pending);
        co_await reloadAfterJob();
        Logger::shared().info(QStringLiteral("classify finished: %1 answers read, %2 unreadable")
                                  .arg(ended.readable)
                                  .arg(ended.unreadable)
            + withTally(JobTallies::classifyText(tally)));
    } else if (end == 1) {
        // The tally is taken before markIngestEnded, which changes only phase and message, so its
        // counts match the stopped run.
        const JobTally tally = JobTallies::ofClassify(m_ingest, true);
        Logger::shared().info(QStringLiteral("classify canceled") + withTally(JobTallies::classifyText(tally)));
        markIngestEnded(true);
        setTally(m_classifyTally, tally);
        co_await reloadAfterJob();
    } else {
        Logger::shared().error(QStringLiteral("classify failed: ") + error);
        markIngestFailed(error);
    }
    if (self) {
        if (self->clearOwnHandle(self->m_classifyTask, job)) {
            Q_EMIT self->classifyTaskChanged();
            self->setClassifyCanceling(false);
        }
        self->endBusy(job.id());
    }
    job.finish();
}

void AppState::cancelIngest()
{
    if (!m_ingestTask)
        return;
    // The canceling flag is set first, so the view shows it at once. The worker only sees the stop
    // request, and the job's end steps clear the flag.
    setIngestCanceling(true);
    m_ingestTask->requestStop();
}

void AppState::cancelClassify()
{
    if (!m_classifyTask)
        return;
    setClassifyCanceling(true);
    m_classifyTask->requestStop();
}

QCoro::Task<> AppState::indexFacesAll()
{
    if (!m_database)
        co_return;
    if (m_faceIndexTask || m_freshRunning) {
        // Two indexers would work through the same pending files and store their faces twice.
        Logger::shared().warn(QStringLiteral("indexFacesAll refused: ")
            + (m_faceIndexTask ? QStringLiteral("face indexing is already running")
                               : QStringLiteral("start fresh is running")));
        co_return;
    }
    // Indexing reports through its own progress value, not m_ingest, so it can run beside a scan
    // or classification.
    setFaceProgress(FaceIndexProgress { 0, 0, QStringLiteral("Starting"), false });
    setTally(m_faceTally, std::nullopt);
    const JobHandle job = JobHandle::create();
    beginBusy(job.id(), HubAction::FaceIndex);
    m_faceIndexTask = job;
    Q_EMIT faceIndexTaskChanged();
    co_await runFaceIndexJob(job);
}

QCoro::Task<> AppState::runFaceIndexJob(JobHandle job)
{
    QPointer<AppState> self(this);
    auto db = m_database;
    auto progress = faceProgressReporter();
    const std::stop_token stop = job.token();

    const auto [end, error] = co_await awaitWorker(faceWork(db, progress, stop));
    co_await guiHop();
    if (!self) {
        job.finish();
        co_return;
    }
    // The last progress the job reported holds what it did and what it left.
    const std::optional<JobTally> tally
        = end != 2 && m_faceProgress ? std::optional(JobTallies::ofFaces(*m_faceProgress)) : std::nullopt;
    // On failure, or when no progress was ever reported, the tally is empty and the log line gets
    // no tally text.
    const QString told = tally ? withTally(JobTallies::facesText(*tally)) : QString();
    if (end == 0)
        Logger::shared().info(QStringLiteral("face index finished") + told);
    else if (end == 1)
        Logger::shared().info(QStringLiteral("face index canceled") + told);
    else
        Logger::shared().error(QStringLiteral("face index failed: ") + error);
    // The tally is stored before the progress is cleared, since it was built from m_faceProgress.
    setTally(m_faceTally, tally);
    setFaceProgress(std::nullopt);
    // Unlike the scan and classify jobs, the busy entry ends here, before the persons reload
    // rather than after it.
    endBusy(job.id());
    if (end == 0) {
        try {
            // Persons are reloaded only after a finished run. A reload failure leaves the current
            // list.
            co_await reloadPersons();
        } catch (const std::exception&) {
        }
    }
    // Self is checked again because reloadPersons suspended.
    if (self && self->clearOwnHandle(self->m_faceIndexTask, job))
        Q_EMIT self->faceIndexTaskChanged();
    job.finish();
}

void AppState::cancelFaceIndex()
{
    // Unlike the other cancels, no canceling flag is set. Only a stop is requested, and nothing
    // happens when no indexing runs.
    if (m_faceIndexTask)
        m_faceIndexTask->requestStop();
}

} // namespace tavik

// Apply and start fresh.

#include "app/jobs/worker_thread.h"
#include "app/state/app_state.h"
#include "app/state/workers.h"
#include "util/logger.h"
#include "util/memory_release.h"
#include "util/notifications.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace tavik {
namespace {

// Futures and callbacks are made outside the coroutines: GCC 12 mishandles lambda
// temporaries inside a co_await expression.
std::function<void(qint64, qint64, QString)> applyProgressReporter(
    QPointer<AppState> self, void (AppState::*store)(std::optional<ApplyProgress>))
{
    return [self, store](qint64 done, qint64 total, QString name) {
        postToGui([self, store, done, total, name = std::move(name)] {
            if (self)
                (self.data()->*store)(ApplyProgress { done, total, name });
        });
    };
}

QFuture<ApplyReport> applyWork(std::shared_ptr<PlanPages> plan, QString root, QStringList scanned,
    std::shared_ptr<AppDatabase> db, bool dryRun, bool autoOnly, bool autoRotate,
    std::function<void(qint64, qint64, QString)> progress, std::stop_token stop)
{
    return runOnWorkerThread(
        [=] { return Workers::apply(plan, root, scanned, db, dryRun, autoOnly, autoRotate, progress, stop); });
}

QFuture<void> emptyThumbnailFolder(QString thumbs)
{
    return runOnWorkerThread([thumbs] {
        const QFileInfo info(thumbs);
        if (!info.exists() && !info.isSymLink())
            return;
        // A link is replaced by a folder of our own, never followed into.
        if (info.isDir() && !info.isSymLink())
            QDir(thumbs).removeRecursively();
        else
            QFile::remove(thumbs);
        QDir().mkpath(thumbs);
    });
}

} // namespace

void AppState::endApply(const JobHandle& job)
{
    if (clearOwnHandle(m_applyTask, job))
        Q_EMIT applyRunningChanged();
}

QCoro::Task<std::optional<ApplyReport>> AppState::runApply(bool dryRun, bool autoOnly, bool autoRotate)
{
    auto db = m_database;
    if (!db || !m_organizedFolder)
        co_return std::nullopt;
    Logger& log = Logger::shared();
    if (m_applyTask || m_freshRunning) {
        // Two applies would write the same ".partial" files and corrupt each other's copies.
        log.warn(QStringLiteral("runApply refused: ")
            + (m_applyTask ? QStringLiteral("an apply is already running") : QStringLiteral("start fresh is running")));
        co_return std::nullopt;
    }
    QPointer<AppState> self(this);
    const QString root = *m_organizedFolder;
    // Every refusal is decided here, before any folder is made or anything stored: a folder
    // refused fails every copy alike, so the run stops before the plan and says so once.
    // A real run's folder is made by the applier, after its own checks.
    setApplyFailure(std::nullopt);
    if (const auto problem = outputRefusal(root)) {
        log.error(QStringLiteral("apply stopped before the first copy: ") + *problem);
        setApplyFailure(ApplyFailure { root, *problem, dryRun });
        co_return std::nullopt;
    }
    const JobHandle job = JobHandle::create();
    m_applyTask = job;
    Q_EMIT applyRunningChanged();
    QStringList scanned = m_scannedRoots;
    if (m_sourceFolder && !scanned.contains(*m_sourceFolder))
        scanned.append(*m_sourceFolder);
    const Thresholds thresholds = m_thresholds;
    const bool epson = m_epsonFotoLogic;

    std::optional<ApplyReport> report;
    qint64 planned = 0;
    try {
        // The plan of a large library lives in a file beside the store, not in memory.
        std::shared_ptr<PlanPages> plan = co_await Workers::buildPlan(db, thresholds, root, epson, m_supportFolder);
        if (!self) {
            job.finish();
            co_return std::nullopt;
        }
        planned = plan->size();
        setApplyProgress(ApplyProgress { 0, planned, QString() });
        report = co_await applyWork(std::move(plan), root, scanned, db, dryRun, autoOnly, autoRotate,
            applyProgressReporter(self, &AppState::setApplyProgress), job.token());
        co_await guiHop();
    } catch (const std::exception& e) {
        log.error(QStringLiteral("apply failed: ") + errorText(e));
        if (self) {
            self->setApplyProgress(std::nullopt);
            // The applier's own checks of the output folder, made before it makes the folder
            // (a library file inside it, a folder changed since the check above), or another
            // apply holding the folder: nothing was copied, and the landing says why.
            if (const auto* error = dynamic_cast<const AppError*>(&e); error
                && error->domain() == QLatin1String("Applier")
                && (error->code() == 1 || error->code() == 2 || error->code() == 9))
                self->setApplyFailure(ApplyFailure { root, error->message(), dryRun });
            self->endApply(job);
        }
        job.finish();
        co_return std::nullopt;
    }
    if (!self) {
        job.finish();
        co_return report;
    }
    setApplyProgress(std::nullopt);
    setLastApplyReport(report, root);
    setLastDryRun(dryRun);
    // The folder a real run copied into is the one the next start offers.
    if (!dryRun)
        m_preferences->setOrganizedPath(root);
    log.info((dryRun ? QStringLiteral("dry run finished: ") : QStringLiteral("apply finished: "))
        + Notifications::applyDoneBody(*report));
    if (report->canceled)
        log.info(QStringLiteral("apply stopped after %1 of %2 files: ").arg(report->total).arg(planned)
            + Notifications::applyDoneBody(*report));
    if (!dryRun) {
        m_pipeline->mark(PipelineStep::Apply, StepStatus::Complete);
        if (report->canceled)
            Notifications::postApplyStopped(*report, planned);
        else
            Notifications::postApplyDone(*report);
    }
    try {
        co_await reloadLibrary();
        // The hub's "applied" count moves with a real run.
        if (self && !dryRun)
            co_await self->refreshStats();
    } catch (const std::exception& e) {
        // The copies are made and reported; only the list is stale.
        log.error(QStringLiteral("apply: library reload failed: ") + errorText(e));
    }
    if (self)
        self->endApply(job);
    job.finish();
    co_return report;
}

QCoro::Task<> AppState::startFresh()
{
    QPointer<AppState> self(this);
    Logger& log = Logger::shared();
    m_freshRunning = true;
    // A model still loading is stopped too; the classifier already active stays.
    stopModelLoad();
    // Stop every job and wait for each to end (each stops before its next file), so no
    // result of theirs lands after the wipe: ids restart at 1 and would point elsewhere.
    QList<QFuture<void>> ends;
    for (auto* slot : { &m_ingestTask, &m_classifyTask, &m_faceIndexTask, &m_applyTask }) {
        if (*slot) {
            (*slot)->requestStop();
            ends.append((*slot)->ended());
        }
    }
    for (const QFuture<void>& ended : ends)
        co_await ended;
    if (!self)
        co_return;

    if (auto db = m_database) {
        try {
            co_await db->deleteAllData();
        } catch (const std::exception& e) {
            // Nothing was deleted: keep showing what is still there.
            log.error(QStringLiteral("startFresh: DB wipe failed: ") + errorText(e));
            if (self)
                self->m_freshRunning = false;
            co_return;
        }
        if (!self)
            co_return;
        try {
            co_await db->compact();
        } catch (const std::exception& e) {
            // The rows are gone all the same; the file only keeps its free pages.
            log.warn(QStringLiteral("startFresh: compacting the store failed: ") + errorText(e));
        }
        if (!self)
            co_return;
    }

    const QString thumbs = m_thumbCache;
    co_await emptyThumbnailFolder(thumbs);
    if (!self)
        co_return;

    setLibrary({});
    setListingCounts({});
    // A decision still in flight must not merge its rows into the emptied list.
    ++m_libraryReloadsStarted;
    m_listingWindowEnd.reset();
    m_listedFilter = Filter {};
    setAcceptAllError(std::nullopt);
    setSelection({});
    setFilter(Filter {});
    setIngest(IngestProgress {});
    setSourceFolder(std::nullopt);
    setOrganizedFolder(std::nullopt);
    setScannedRoots({});
    setApplyProgress(std::nullopt);
    setApplySheetOpen(false);
    setUndoStack({});
    setDuplicates({});
    setLastApplyReport(std::nullopt);
    setApplyFailure(std::nullopt);
    replacePipeline();
    setStats(AppDatabase::LibraryStats {});
    m_busyJobs.clear();
    if (m_hubBusy) {
        m_hubBusy.reset();
        Q_EMIT hubBusyChanged();
    }
    setOpenDetailPipeline(false);
    setIngestCanceling(false);
    setClassifyCanceling(false);
    setPersons({});
    setFaceCache({});
    setFaceProgress(std::nullopt);
    setTally(m_scanTally, std::nullopt);
    setTally(m_classifyTally, std::nullopt);
    setTally(m_faceTally, std::nullopt);
    setPendingFaceSuggestions(std::nullopt);
    m_freshRunning = false;
    // The views drop their caches of the old library on this signal, then the freed memory
    // goes back to the system.
    Q_EMIT freshStarted();
    MemoryRelease::returnFreeMemoryLater();
}

} // namespace tavik

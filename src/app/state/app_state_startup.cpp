// Bootstrap and the background model load.

#include "app/jobs/detached.h"
#include "app/jobs/worker_thread.h"
#include "app/state/app_state.h"
#include "model/errors.h"
#include "util/logger.h"
#include "util/notifications.h"

#include <QPointer>

namespace tavik {
namespace {

// Futures are made outside the coroutines: GCC 12 mishandles lambda temporaries inside a
// co_await expression.
QFuture<std::shared_ptr<AppDatabase>> openStore(QString path)
{
    return runOnWorkerThread([path] { return AppDatabase::open(path); });
}

QFuture<std::shared_ptr<Classifier>> loadModel(
    ClassifierFactory factory, QString modelID, std::function<void(double)> progress, std::stop_token stop)
{
    return runOnWorkerThread([factory, modelID, progress, stop] { return factory(modelID, progress, stop); });
}

std::function<void(double)> loadProgressReporter(QPointer<AppState> self, void (AppState::*store)(double))
{
    return [self, store](double fraction) {
        Logger::shared().info(QStringLiteral("download progress: %1%").arg(qint64(fraction * 100)));
        postToGui([self, store, fraction] {
            if (self)
                (self.data()->*store)(fraction);
        });
    };
}

} // namespace

QCoro::Task<> AppState::bootstrap()
{
    Logger& log = Logger::shared();
    log.info(QStringLiteral("bootstrap ENTER"));
    QPointer<AppState> self(this);
    try {
        const QString path = m_supportFolder + QStringLiteral("/state.db");
        // Opening runs the migrations: never on the GUI thread.
        std::shared_ptr<AppDatabase> db = co_await openStore(path);
        if (!self)
            co_return;
        setDatabase(db);
        try {
            QStringList roots = co_await db->scanRoots();
            if (!self)
                co_return;
            setScannedRoots(std::move(roots));
        } catch (const std::exception& e) {
            log.warn(QStringLiteral("bootstrap: the scanned folders could not be read: ") + errorText(e));
        }
        if (!self)
            co_return;
        // The destination taken from the preferences is checked once more, now against
        // every folder this library scanned.
        if (m_organizedFolder) {
            if (const auto refused = outputRefusal(*m_organizedFolder)) {
                log.warn(QStringLiteral("the stored destination is not used: ") + *refused);
                setOrganizedFolder(std::nullopt);
            }
        }
        co_await reloadLibrary();
        if (!self)
            co_return;
        if (!library().isEmpty()) {
            m_pipeline->mark(PipelineStep::Ingest, StepStatus::Complete);
            m_pipeline->setCurrent(PipelineStep::Orientation);
            try {
                co_await reloadDuplicates();
            } catch (const std::exception&) {
                // An empty list, silently: the groups are reloaded after the next scan.
                if (self)
                    setDuplicates({});
            }
            if (!self)
                co_return;
        }
        try {
            co_await reloadPersons();
        } catch (const std::exception&) {
        }
        if (!self)
            co_return;
        try {
            // The root view tells an empty library from a list emptied by a filter by it.
            co_await refreshStats();
        } catch (const std::exception&) {
        }
        if (!self)
            co_return;
        Notifications::requestAuthorization();
        log.info(
            QStringLiteral("bootstrap OK library=%1 duplicates=%2").arg(library().size()).arg(duplicates().size()));
    } catch (const std::exception& e) {
        log.error(QStringLiteral("bootstrap failed: ") + errorText(e));
    }
    if (!self)
        co_return;

    if (m_preferences->storedModelID() == Preferences::legacyModelID())
        m_preferences->setModelID(Preferences::defaultModelID());
    const QString modelID = m_preferences->storedModelID().value_or(Preferences::defaultModelID());
    detached(loadRealClassifier(modelID), QStringLiteral("loadRealClassifier"));
}

QCoro::Task<> AppState::loadRealClassifier(QString modelID)
{
    Logger& log = Logger::shared();
    log.info(QStringLiteral("loadRealClassifier ENTER modelID=%1 loading=%2")
                 .arg(modelID, m_classifierLoading ? QStringLiteral("true") : QStringLiteral("false")));
    if (m_classifierLoading) {
        if (modelID == m_loadingModelID && m_modelLoad && !m_modelLoad->stopRequested()) {
            // The model asked for is the one loading: it goes on, and nothing waits behind it.
            setQueuedModel(std::nullopt);
            co_return;
        }
        // Another model was chosen: the running load stops (what it fetched stays in the
        // hub cache for a later resume) and the newest choice loads as soon as it has.
        setQueuedModel(modelID);
        if (m_modelLoad && !m_modelLoad->stopRequested()) {
            log.info(
                QStringLiteral("loadRealClassifier: stopping the load of %1 for %2").arg(m_loadingModelID, modelID));
            m_modelLoad->requestStop();
        }
        co_return;
    }
    QPointer<AppState> self(this);
    setClassifierReplaced(std::nullopt);
    co_await loadClassifierNow(modelID);
    while (self && !self->m_classifierLoading && self->m_queuedModelID) {
        const QString next = *self->m_queuedModelID;
        self->setQueuedModel(std::nullopt);
        co_await self->loadClassifierNow(next);
    }
}

void AppState::stopModelLoad()
{
    setQueuedModel(std::nullopt);
    if (m_modelLoad)
        m_modelLoad->requestStop();
}

QCoro::Task<> AppState::loadClassifierNow(QString modelID)
{
    Logger& log = Logger::shared();
    QPointer<AppState> self(this);
    const JobHandle job = JobHandle::create();
    m_modelLoad = job;
    // Set before the loading flag, so whoever that tells reads which model loads.
    m_loadingModelID = modelID;
    setClassifierLoading(true);
    setClassifierError(std::nullopt);
    setClassifierLoadProgress(0);
    log.info(QStringLiteral("instantiating MLXClassifier"));

    std::shared_ptr<Classifier> loaded;
    std::optional<QString> failure;
    bool stopped = false;
    try {
        loaded = co_await loadModel(m_classifierFactory, modelID,
            loadProgressReporter(self, &AppState::setClassifierLoadProgress), job.token());
        if (!loaded)
            failure = QStringLiteral("the model runtime returned no classifier");
    } catch (const CancelledError&) {
        stopped = true;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    co_await guiHop();
    job.finish();
    if (!self)
        co_return;
    m_modelLoad.reset();
    m_loadingModelID.clear();
    // A load that finished anyway after its stop is not taken: something newer was asked for.
    stopped = stopped || job.stopRequested();
    if (stopped) {
        if (m_queuedModelID) {
            setClassifierReplaced(modelID);
            log.info(QStringLiteral("classifier load replaced: %1 by %2").arg(modelID, *m_queuedModelID));
        } else {
            log.info(QStringLiteral("classifier load stopped: ") + modelID);
        }
    } else if (!failure) {
        log.info(QStringLiteral("MLXClassifier instantiated, swapping classifier"));
        setClassifier(std::move(loaded));
        log.info(QStringLiteral("MLX classifier ready: ") + modelID);
    } else {
        setClassifierError(*failure);
        log.error(QStringLiteral("classifier load failed: ") + *failure);
    }
    setClassifierLoading(false);
    log.info(QStringLiteral("loadRealClassifier EXIT"));
}

} // namespace tavik

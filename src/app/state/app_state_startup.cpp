// Bootstrap and the background model load.

#include "app/jobs/detached.h"
#include "app/jobs/worker_thread.h"
#include "app/state/app_state.h"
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
    ClassifierFactory factory, QString modelID, std::function<void(double)> progress)
{
    return runOnWorkerThread([factory, modelID, progress] { return factory(modelID, progress); });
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
        co_await reloadLibrary();
        if (!self)
            co_return;
        if (!library().isEmpty()) {
            m_pipeline->mark(PipelineStep::Ingest, StepStatus::Complete);
            m_pipeline->setCurrent(PipelineStep::Orientation);
            QList<DuplicateGroup> groups;
            try {
                groups = co_await db->duplicateGroups();
            } catch (const std::exception&) {
                // An empty list, silently: the groups are reloaded after the next scan.
            }
            if (!self)
                co_return;
            setDuplicates(std::move(groups));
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
        // The newest request wins and runs once the running load has ended.
        m_queuedModelID = modelID;
        co_return;
    }
    QPointer<AppState> self(this);
    co_await loadClassifierNow(modelID);
    while (self && !self->m_classifierLoading && self->m_queuedModelID) {
        const QString next = *std::exchange(self->m_queuedModelID, std::nullopt);
        co_await self->loadClassifierNow(next);
    }
}

QCoro::Task<> AppState::loadClassifierNow(QString modelID)
{
    Logger& log = Logger::shared();
    setClassifierLoading(true);
    setClassifierError(std::nullopt);
    setClassifierLoadProgress(0);
    log.info(QStringLiteral("instantiating MLXClassifier"));

    QPointer<AppState> self(this);
    std::shared_ptr<Classifier> loaded;
    std::optional<QString> failure;
    try {
        loaded = co_await loadModel(
            m_classifierFactory, modelID, loadProgressReporter(self, &AppState::setClassifierLoadProgress));
        if (!loaded)
            failure = QStringLiteral("the model runtime returned no classifier");
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    co_await guiHop();
    if (!self)
        co_return;
    if (!failure) {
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

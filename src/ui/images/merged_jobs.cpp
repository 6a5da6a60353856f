#include "ui/images/merged_jobs.h"

#include <QMetaObject>
#include <QMutexLocker>

namespace tavik {
namespace {

// Guards every response's link to its job: the pool thread drops the link while the GUI
// thread may be cancelling or deleting the response. Taken after a jobs' own mutex, never
// before it.
QMutex& linkMutex()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

struct MergedJob {
    MergedJobs* owner = nullptr;
    QString key;
    MergedJobs::Work work;
    QList<MergedImageResponse*> waiters;
};

std::shared_ptr<MergedJob> MergedImageResponse::takeJob()
{
    QMutexLocker lock(&linkMutex());
    std::shared_ptr<MergedJob> job = m_job.lock();
    m_job.reset();
    return job;
}

MergedImageResponse::~MergedImageResponse()
{
    // While linked, the job may be about to answer: detaching waits for it under the jobs'
    // mutex, so no answer is posted to a freed response. Once unlinked, the answer was
    // already posted, and the QObject teardown discards it.
    if (const auto job = takeJob())
        job->owner->detach(this, job);
}

QQuickTextureFactory* MergedImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(m_image);
}

void MergedImageResponse::cancel()
{
    // Not answered by the job any more, but the engine still waits for finished().
    if (const auto job = takeJob())
        job->owner->detach(this, job);
    if (!m_finished) {
        m_finished = true;
        m_error = QStringLiteral("cancelled");
        Q_EMIT finished();
    }
}

void MergedImageResponse::deliver(const QImage& image, const QString& error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_image = image;
    m_error = error;
    Q_EMIT finished();
}

MergedJobs::MergedJobs(int threads)
{
    m_pool.setMaxThreadCount(threads);
}

MergedJobs::~MergedJobs()
{
    {
        QMutexLocker lock(&m_mutex);
        for (const auto& job : std::as_const(m_running))
            job->waiters.clear();
    }
    m_pool.clear();
    m_pool.waitForDone();
}

MergedImageResponse* MergedJobs::request(const QString& key, Work work)
{
    auto* response = new MergedImageResponse;
    QMutexLocker lock(&m_mutex);
    std::shared_ptr<MergedJob>& job = m_running[key];
    const bool fresh = !job;
    if (fresh) {
        job = std::make_shared<MergedJob>();
        job->owner = this;
        job->key = key;
        job->work = std::move(work);
    }
    job->waiters.append(response);
    {
        QMutexLocker link(&linkMutex());
        response->m_job = job;
    }
    if (fresh) {
        std::shared_ptr<MergedJob> started = job;
        m_pool.start([this, started] { runJob(started); });
    }
    return response;
}

void MergedJobs::runJob(const std::shared_ptr<MergedJob>& job)
{
    {
        QMutexLocker lock(&m_mutex);
        if (job->waiters.isEmpty()) {
            m_running.remove(job->key);
            return;
        }
        ++m_workRuns;
    }
    QString error;
    const QImage image = job->work(error);
    if (image.isNull() && error.isEmpty())
        error = QStringLiteral("no image");
    QMutexLocker lock(&m_mutex);
    if (m_running.value(job->key) == job)
        m_running.remove(job->key);
    // Each waiter is answered on its own thread; one deleted before the call runs is
    // never called (its destructor took it off this list under the same lock). The link
    // goes only after the answer is posted: a response that finds itself unlinked may be
    // freed at once.
    for (MergedImageResponse* response : std::as_const(job->waiters)) {
        QMetaObject::invokeMethod(
            response, [response, image, error] { response->deliver(image, error); }, Qt::QueuedConnection);
        QMutexLocker link(&linkMutex());
        response->m_job.reset();
    }
    job->waiters.clear();
}

void MergedJobs::detach(MergedImageResponse* response, const std::shared_ptr<MergedJob>& job)
{
    QMutexLocker lock(&m_mutex);
    job->waiters.removeAll(response);
}

int MergedJobs::workRuns() const
{
    QMutexLocker lock(&m_mutex);
    return m_workRuns;
}

} // namespace tavik

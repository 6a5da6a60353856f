#pragma once

// Image work shared by every request for one key: the first request starts the job on a
// small pool of its own, later ones for the same key wait for that job, and each gets the
// result on its own thread. A response the view no longer wants (cancelled, or deleted
// when its delegate moved on) is simply not answered; a job nobody waits for any more
// when its turn comes is skipped.

#include <QImage>
#include <QMutex>
#include <QQuickImageResponse>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>

namespace tavik {

class MergedJobs;

class MergedImageResponse : public QQuickImageResponse {
    Q_OBJECT
public:
    ~MergedImageResponse() override;
    QQuickTextureFactory* textureFactory() const override;
    QString errorString() const override { return m_error; }
    void cancel() override;

private:
    friend class MergedJobs;
    MergedImageResponse() = default;
    void deliver(const QImage& image, const QString& error);
    // The job this response waits for, unlinked from it.
    std::shared_ptr<struct MergedJob> takeJob();

    QImage m_image;
    QString m_error;
    std::weak_ptr<struct MergedJob> m_job; // under the link mutex (merged_jobs.cpp)
    bool m_finished = false;
};

class MergedJobs {
public:
    // Makes the image, or returns a null image and sets the error text. Runs on the pool.
    using Work = std::function<QImage(QString& error)>;

    explicit MergedJobs(int threads);
    ~MergedJobs();

    // A response for `key`, joined to the running job of that key or to a new one.
    MergedImageResponse* request(const QString& key, Work work);
    // How many jobs have run their work (tests).
    int workRuns() const;
    void waitForIdle() { m_pool.waitForDone(); }

private:
    friend class MergedImageResponse;
    void runJob(const std::shared_ptr<MergedJob>& job);
    void detach(MergedImageResponse* response, const std::shared_ptr<struct MergedJob>& job);

    mutable QMutex m_mutex; // guards m_running and every job's waiters
    QHash<QString, std::shared_ptr<MergedJob>> m_running;
    QThreadPool m_pool;
    int m_workRuns = 0;
};

} // namespace tavik

#pragma once

// The "thumb" image provider: `image://thumb/<fileID>/<size>` is the file's cached
// thumbnail "<fileID>_<size>.jpg" in the thumbnail cache, made from the source file (its
// path read from the store) when it is missing. All of it runs off the GUI thread;
// concurrent requests for one thumbnail share one job.

#include "ui/images/merged_jobs.h"

#include <QMutex>
#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <memory>
#include <optional>

namespace tavik {

class AppDatabase;
class AppState;

struct ThumbKey {
    qint64 fileID = 0;
    int size = 0;
    // "<fileID>/<size>" with a positive size; nothing otherwise.
    static std::optional<ThumbKey> parse(const QString& id);
};

class ThumbProvider : public QQuickAsyncImageProvider {
public:
    // Follows `state`'s store as it opens; made and used from the GUI thread.
    explicit ThumbProvider(AppState* state, int threads = 4);
    ThumbProvider(QString cacheDir, std::shared_ptr<AppDatabase> database, int threads = 4);

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

    MergedJobs& jobs() { return m_jobs; }
    void setDatabase(std::shared_ptr<AppDatabase> database);

private:
    QImage make(ThumbKey key, QString& error);
    std::shared_ptr<AppDatabase> database() const;

    QString m_cacheDir;
    mutable QMutex m_mutex;
    std::shared_ptr<AppDatabase> m_database;
    MergedJobs m_jobs;
};

} // namespace tavik

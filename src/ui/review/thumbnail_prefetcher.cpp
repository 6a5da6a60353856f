#include "ui/review/thumbnail_prefetcher.h"

#include "app/jobs/worker_thread.h"
#include "engine/imaging/thumbnailer.h"
#include "model/errors.h"
#include "store/app_database.h"
#include "util/safe_open.h"

#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

namespace tavik {
namespace {

// One pool for every prefetcher, owned by the application object: closing a view must not
// wait for a thumbnail being made (its result then reports to nobody). The application
// object waits for the pool when it goes.
QThreadPool* prefetchPool()
{
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(ThumbnailPrefetcher::kParallel);
    }
    return pool;
}

} // namespace

ThumbnailPrefetcher::ThumbnailPrefetcher(QString cacheDir, int size, StoreLookup database, QObject* parent)
    : QObject(parent)
    , m_cacheDir(std::move(cacheDir))
    , m_size(size)
    , m_database(std::move(database))
{
}

QString ThumbnailPrefetcher::cachePath(qint64 fileID) const
{
    return Thumbnailer::cacheURL(m_cacheDir, fileID, m_size);
}

int ThumbnailPrefetcher::pendingCount() const
{
    int n = int(m_running.size());
    for (const Wanted& w : m_wanted)
        if (!m_running.contains(w.fileID) && !m_ready.contains(w.fileID) && !m_failed.contains(w.fileID))
            ++n;
    return n;
}

void ThumbnailPrefetcher::want(const QList<Wanted>& files)
{
    m_wanted.clear();
    for (const Wanted& w : files) {
        if (m_ready.contains(w.fileID) || m_failed.contains(w.fileID))
            continue;
        if (QFileInfo::exists(cachePath(w.fileID))) {
            m_ready.insert(w.fileID);
            Q_EMIT ready(w.fileID);
            continue;
        }
        m_wanted.append(w);
    }
    startMore();
}

void ThumbnailPrefetcher::startMore()
{
    for (const Wanted& w : std::as_const(m_wanted)) {
        if (m_running.size() >= kParallel)
            return;
        if (m_running.contains(w.fileID) || m_ready.contains(w.fileID) || m_failed.contains(w.fileID))
            continue;
        m_running.insert(w.fileID);
        const qint64 id = w.fileID;
        const std::shared_ptr<AppDatabase> db = m_database ? m_database() : nullptr;
        if (!db) {
            QMetaObject::invokeMethod(
                this, [this, id] { finished(id, false); }, Qt::QueuedConnection);
            continue;
        }
        // The store answers on the GUI thread; a pool thread never waits for it (one that
        // waits on a future while the application ends finds no thread pool to wait with).
        db->recordedFile(id)
            .then(this, [this, id](std::optional<RecordedFile> source) { make(id, std::move(source)); })
            .onFailed(this, [this, id] { finished(id, false); });
    }
}

void ThumbnailPrefetcher::make(qint64 id, std::optional<RecordedFile> source)
{
    QPointer<ThumbnailPrefetcher> self(this);
    const QString target = cachePath(id);
    const int size = m_size;
    prefetchPool()->start([self, id, target, size, source = std::move(source)] {
        bool ok = true;
        try {
            if (!Thumbnailer::cached(target)) {
                if (!source)
                    throw AppError(QStringLiteral("File"), 0, QStringLiteral("unknown file"));
                // The file the scan hashed, reached from its scanned folder without a link.
                Thumbnailer::generate(SafeOpen::recorded(*source), target, size);
            }
        } catch (...) {
            // The view's own image request makes it again and reports the failure.
            ok = false;
        }
        postToGui([self, id, ok] {
            if (self)
                self->finished(id, ok);
        });
    });
}

void ThumbnailPrefetcher::finished(qint64 fileID, bool ok)
{
    m_running.remove(fileID);
    if (ok) {
        m_ready.insert(fileID);
        Q_EMIT ready(fileID);
    } else {
        m_failed.insert(fileID);
    }
    startMore();
}

} // namespace tavik

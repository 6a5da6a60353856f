#pragma once

// Makes the cached thumbnails of the files a view is about to show, on threads of a small
// pool of its own, so they are on disk before they are asked for. It works on the newest
// wish list only: files that left the list before their turn are never started, so a quick
// series of moves does not pile up work behind the file now wanted.

#include "util/safe_open.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tavik {

class AppDatabase;

class ThumbnailPrefetcher : public QObject {
    Q_OBJECT

public:
    struct Wanted {
        qint64 fileID = 0;
        QString sourcePath;
    };

    // At most this many thumbnails are made at once.
    static constexpr int kParallel = 3;

    // Sources are the store's recorded files, opened as the scan opened them and only when
    // unchanged since; without a store nothing is made.
    // `database` gives the store as it is when a thumbnail starts (on the GUI thread).
    using StoreLookup = std::function<std::shared_ptr<AppDatabase>()>;
    ThumbnailPrefetcher(QString cacheDir, int size, StoreLookup database, QObject* parent = nullptr);

    // Replaces the wish list, most wanted first. Files already cached are reported ready
    // at once; the rest start as threads become free.
    void want(const QList<Wanted>& files);

    // The cached thumbnail's path; it may not exist yet.
    QString cachePath(qint64 fileID) const;
    bool isReady(qint64 fileID) const { return m_ready.contains(fileID); }
    // Files whose work has not ended yet (started or waiting), for tests.
    int pendingCount() const;

Q_SIGNALS:
    // The thumbnail of this file lies in the cache.
    void ready(qint64 fileID);

private:
    void startMore();
    void make(qint64 fileID, std::optional<RecordedFile> source);
    void finished(qint64 fileID, bool ok);

    QString m_cacheDir;
    int m_size;
    StoreLookup m_database;
    QList<Wanted> m_wanted;
    QSet<qint64> m_running;
    QSet<qint64> m_ready;
    // Files that could not be made; not tried again by this object.
    QSet<qint64> m_failed;
};

} // namespace tavik

#pragma once

// Hashes the files of a scan on a few threads ahead of the loop that records them, so the
// loop never waits for a read while the store writes stay one at a time, in walk order.

#include "engine/plan/folder_handle.h"
#include "util/safe_open.h"

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavik {

struct FileFacts {
    qint64 sizeBytes = 0;
    qint64 mtimeNS = 0;
    // Of the descriptor that was hashed: later readers check they reach this same file.
    FileIdentity identity;
    QString sha256;
    std::optional<QString> error; // set when the file could not be read or hashed
    bool notAFile = false; // a folder or a link under a listed name: nothing to record
};

class HashAhead {
public:
    // Starts `threads` hashers that stay at most `window` files ahead of take(). `files`
    // lie below the folder `root`, open as `rootFd`, and are read through it.
    HashAhead(QStringList files, std::shared_ptr<const UniqueFd> rootFd, QString root, int threads, int window);
    // Stops the hashers; files not yet taken are dropped.
    ~HashAhead();

    // The facts of file `index`, waiting for them when needed. Call with 0, 1, 2, ... once each.
    FileFacts take(qsizetype index);
    // Whether take(index) would return at once.
    bool ready(qsizetype index);

    // What one hasher does for one file: its attributes, then its content hash. The file
    // is reached from `rootFd` one folder at a time without following links, so a folder
    // replaced by a link since the walk cannot bring in a file from outside `root`.
    static FileFacts examine(int rootFd, const QString& root, const QString& path);

    HashAhead(const HashAhead&) = delete;
    HashAhead& operator=(const HashAhead&) = delete;

private:
    void run();

    const QStringList m_files;
    const std::shared_ptr<const UniqueFd> m_rootFd;
    const QString m_root;
    const qsizetype m_window;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::optional<FileFacts>> m_done;
    qsizetype m_nextClaim = 0;
    qsizetype m_taken = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// Threads this process may run on (its CPU affinity), at least 1.
int usableCores();

} // namespace tavik

/*
 * Hashes a scan's files on worker threads and hands the results to one consumer in walk order.
 * Workers claim indexes in order under one mutex and never run more than the window ahead of
 * take(). Each result lands in its own slot of m_done, and take() waits for that slot, empties it
 * and moves m_taken on, which lets waiting workers claim again. The destructor sets m_stopping and
 * joins the workers. examine() opens each file below the root descriptor and hashes that same
 * descriptor, turning exceptions into error text instead of letting them through.
 */
#include "engine/ingest/hash_ahead.h"

#include "engine/ingest/hasher.h"
#include "engine/ingest/long_path.h"
#include "model/errors.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

namespace tavik {

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    // hardware_concurrency() may give 0 when it cannot tell, so the result is raised to at least
    // 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

// m_done holds one empty slot per file; workers fill a slot and take() empties it.
HashAhead::HashAhead(QStringList files, std::shared_ptr<const UniqueFd> rootFd, QString root, int threads, int window)
    : m_files(std::move(files))
    , m_rootFd(std::move(rootFd))
    , m_root(std::move(root))
    , m_window(std::max(1, window))
    , m_done(static_cast<size_t>(m_files.size()))
{
    // There are never more workers than files: 8 threads for 3 files start 3, and no files start
    // none.
    const int count = static_cast<int>(std::min<qsizetype>(std::max(1, threads), m_files.size()));
    for (int i = 0; i < count; ++i)
        m_threads.emplace_back([this] { run(); });
}

HashAhead::~HashAhead()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so a worker between testing the predicate and sleeping cannot miss
        // the notify.
        m_stopping = true;
    }
    m_changed.notify_all();
    for (auto& t : m_threads)
        t.join();
}

FileFacts HashAhead::examine(int rootFd, const QString& root, const QString& path)
{
    FileFacts facts;
    const auto cannotRead = [&](int err) {
        return AppError(QStringLiteral("File"), err,
            QStringLiteral("Could not read %1: %2")
                .arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(err))));
    };
    try {
        // With root "/a" and path "/a/b/c.jpg", the prefix is "/a/" and the relative path
        // "b/c.jpg"; a path outside root gives an empty string and the error below.
        const QString prefix = root.endsWith(u'/') ? root : root + u'/';
        QString relative = path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
        while (relative.startsWith(u'/'))
            relative.remove(0, 1);
        if (rootFd < 0 || relative.isEmpty())
            throw AppError(QStringLiteral("File"), EINVAL,
                QStringLiteral("Could not read %1: it is not inside the scanned folder")
                    .arg(QFileInfo(path).fileName()));
        const QByteArray native = QFile::encodeName(relative);
        const qsizetype slash = native.lastIndexOf('/');
        // Without a slash, slash is -1, so the name is the whole path and the root itself is the
        // parent.
        const QByteArray name = native.mid(slash + 1);
        UniqueFd folder;
        if (slash >= 0) {
            folder = LongPath::openFolderBelow(rootFd, native.left(slash));
            if (!folder)
                throw cannotRead(errno);
        }
        const int parent = folder ? folder.get() : rootFd;
        struct stat st { };
        // The walk lists by name alone: a folder or a link so named is not a file at all.
        if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
            && (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))) {
            // Set before the throw so the catch below keeps it: the scan counts it as unread, not
            // as unrecorded.
            facts.notAFile = true;
            throw AppError(QStringLiteral("File"), EINVAL,
                QStringLiteral("Could not read %1: %2")
                    .arg(QFileInfo(path).fileName(),
                        S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder") : QStringLiteral("it is a link")));
        }
        // O_NONBLOCK so that opening a FIFO returns at once instead of waiting for a writer.
        const UniqueFd file(
            ::openat(parent, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        // The identity comes from the opened descriptor, not the name. O_NOFOLLOW fails if the
        // name became a link after the fstatat check.
        if (!file || ::fstat(file.get(), &st) != 0)
            throw cannotRead(errno);
        facts.identity = FileIdentity::of(st);
        facts.sizeBytes = facts.identity.sizeBytes;
        facts.mtimeNS = facts.identity.mtimeNS;
        facts.sha256 = Hasher::sha256OfDescriptor(file.get(), path, Hasher::defaultChunkSize);
    } catch (const std::exception& e) {
        // Fields set before the failure may stay filled; callers go by error first.
        facts.error = errorText(e);
    }
    return facts;
}

void HashAhead::run()
{
    for (;;) {
        qsizetype index;
        {
            std::unique_lock lock(m_mutex);
            // With window 4 and nothing taken, indexes 0 to 3 are claimed, and a worker wanting 4
            // sleeps until take(0) sets m_taken to 1.
            m_changed.wait(lock,
                [this] { return m_stopping || m_nextClaim >= m_files.size() || m_nextClaim < m_taken + m_window; });
            if (m_stopping || m_nextClaim >= m_files.size())
                return;
            // Claimed under the lock, so each index goes to exactly one worker.
            index = m_nextClaim++;
        }
        // Runs outside the lock, so the workers read and hash at the same time.
        FileFacts facts = examine(m_rootFd ? m_rootFd->get() : -1, m_root, m_files.at(index));
        {
            std::lock_guard lock(m_mutex);
            m_done[static_cast<size_t>(index)] = std::move(facts);
        }
        // Wakes take() waiting on this slot.
        m_changed.notify_all();
    }
}

bool HashAhead::ready(qsizetype index)
{
    std::lock_guard lock(m_mutex);
    return m_done[static_cast<size_t>(index)].has_value();
}

FileFacts HashAhead::take(qsizetype index)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_done[static_cast<size_t>(index)].has_value(); });
    FileFacts facts = std::move(*m_done[static_cast<size_t>(index)]);
    // Emptied so a taken result's memory is freed at once rather than at destruction.
    m_done[static_cast<size_t>(index)].reset();
    // Moving m_taken lets workers held back by the window claim again; notify_all wakes them.
    m_taken = index + 1;
    lock.unlock();
    m_changed.notify_all();
    return facts;
}

} // namespace tavik

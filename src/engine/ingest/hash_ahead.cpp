#include "engine/ingest/hash_ahead.h"

#include "engine/ingest/hasher.h"
#include "engine/ingest/long_path.h"
#include "model/errors.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/stat.h>

namespace tavik {

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

HashAhead::HashAhead(QStringList files, int threads, int window)
    : m_files(std::move(files))
    , m_window(std::max(1, window))
    , m_done(static_cast<size_t>(m_files.size()))
{
    const int count = static_cast<int>(std::min<qsizetype>(std::max(1, threads), m_files.size()));
    for (int i = 0; i < count; ++i)
        m_threads.emplace_back([this] { run(); });
}

HashAhead::~HashAhead()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (auto& t : m_threads)
        t.join();
}

FileFacts HashAhead::examine(const QString& path)
{
    FileFacts facts;
    try {
        struct stat st { };
        if (LongPath::stat(QFile::encodeName(path), &st) != 0) {
            const int err = errno;
            throw AppError(QStringLiteral("File"), err,
                QStringLiteral("Could not read %1: %2")
                    .arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(err))));
        }
        facts.sizeBytes = st.st_size;
        facts.mtimeNS = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        facts.sha256 = Hasher::sha256(path, Hasher::defaultChunkSize);
    } catch (const std::exception& e) {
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
            m_changed.wait(lock,
                [this] { return m_stopping || m_nextClaim >= m_files.size() || m_nextClaim < m_taken + m_window; });
            if (m_stopping || m_nextClaim >= m_files.size())
                return;
            index = m_nextClaim++;
        }
        FileFacts facts = examine(m_files.at(index));
        {
            std::lock_guard lock(m_mutex);
            m_done[static_cast<size_t>(index)] = std::move(facts);
        }
        m_changed.notify_all();
    }
}

FileFacts HashAhead::take(qsizetype index)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_done[static_cast<size_t>(index)].has_value(); });
    FileFacts facts = std::move(*m_done[static_cast<size_t>(index)]);
    m_done[static_cast<size_t>(index)].reset();
    m_taken = index + 1;
    lock.unlock();
    m_changed.notify_all();
    return facts;
}

} // namespace tavik

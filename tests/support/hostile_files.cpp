/*
 * Makes hostile inputs and a guard against hangs with plain POSIX calls. writeSparse sizes an
 * empty file with ftruncate. returnsWithin runs a body on a worker thread and, past its limit,
 * keeps calling release until the body ends. releaseFifo opens a FIFO for writing without
 * blocking, which wakes a reader that is waiting in open.
 */
#include "support/hostile_files.h"

#include <QFile>
#include <fcntl.h>
#include <future>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace tavik::test {

void writeSparse(const QString& path, qint64 bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // ftruncate on the freshly truncated file sets its size without writing any data. The
    // descriptor is closed on every path.
    if (fd < 0 || ::ftruncate(fd, off_t(bytes)) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot write a sparse file");
    }
    ::close(fd);
}

bool returnsWithin(
    std::chrono::milliseconds limit, const std::function<void()>& body, const std::function<void()>& release)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        try {
            // Exceptions are swallowed so that set_value always runs and the waits below always
            // end.
            body();
        } catch (...) {
        }
        done.set_value();
    });
    const bool inTime = finished.wait_for(limit) == std::future_status::ready;
    if (!inTime) {
        // Keep releasing until the body has gone past whatever held it.
        while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            release();
    }
    worker.join();
    return inTime;
}

void releaseFifo(const QString& path)
{
    // With O_NONBLOCK, an open for writing with no reader fails at once instead of waiting, so a
    // negative fd is ignored.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
}

} // namespace tavik::test

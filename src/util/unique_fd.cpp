/*
 * Owns a file descriptor and closes it on move-assignment and on destruction. syncAndClose turns
 * an fsync or close failure into an AppError that carries the system's error text.
 */
#include "util/unique_fd.h"

#include "model/errors.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tavik {
namespace {

[[noreturn]] void failFile(const QString& what, int err)
{
    throw AppError(
        QStringLiteral("File"), err, what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err)));
}

} // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void UniqueFd::syncAndClose(const QString& pathForErrors)
{
    // The descriptor is detached first, so the object owns nothing even when this throws, and the
    // destructor cannot close it a second time.
    const int fd = std::exchange(m_fd, -1);
    if (::fsync(fd) != 0) {
        // errno is saved before close, because close may overwrite it.
        const int err = errno;
        ::close(fd);
        failFile(QStringLiteral("cannot flush %1 to the disk").arg(pathForErrors), err);
    }
    if (::close(fd) != 0)
        failFile(QStringLiteral("cannot finish writing %1").arg(pathForErrors), errno);
}

} // namespace tavik

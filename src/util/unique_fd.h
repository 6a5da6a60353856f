#pragma once

// A file descriptor owned by one object, closed when it goes.

#include <QString>
#include <utility>

namespace tavik {

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    explicit operator bool() const { return m_fd >= 0; }
    // Flushes the file to the disk and closes it; throws AppError("File") on failure.
    void syncAndClose(const QString& pathForErrors);

private:
    int m_fd = -1;
};

} // namespace tavik

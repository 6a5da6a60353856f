#include "engine/imaging/descriptor_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace tavik {

DescriptorIo::DescriptorIo(int fd, long size, std::string label)
    : m_fd(fd)
    , m_size(size < 0 ? 0 : size)
    , m_label(std::move(label))
{
}

DescriptorIo::~DescriptorIo()
{
    munmap();
}

int DescriptorIo::open()
{
    m_position = 0;
    m_eof = false;
    m_error = false;
    return 0;
}

int DescriptorIo::close()
{
    munmap();
    return 0;
}

long DescriptorIo::write(const Exiv2::byte*, long)
{
    return 0;
}

long DescriptorIo::write(Exiv2::BasicIo&)
{
    return 0;
}

int DescriptorIo::putb(Exiv2::byte)
{
    return EOF;
}

Exiv2::DataBuf DescriptorIo::read(long count)
{
    Exiv2::DataBuf buffer(count < 0 ? 0 : count);
    const long got = read(buffer.pData_, buffer.size_);
    if (got < 0)
        throw Exiv2::Error(Exiv2::kerInputDataReadFailed);
    buffer.size_ = got;
    return buffer;
}

long DescriptorIo::read(Exiv2::byte* buffer, long count)
{
    if (count <= 0)
        return 0;
    // Never past the size the checks saw, whatever the file has grown to since.
    const long wanted = std::min(count, m_size - std::min(m_position, m_size));
    long done = 0;
    while (done < wanted) {
        const ssize_t n = ::pread(m_fd, buffer + done, size_t(wanted - done), off_t(m_position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_error = true;
            break;
        }
        if (n == 0)
            break;
        done += long(n);
    }
    m_position += done;
    if (done < count)
        m_eof = true;
    return done;
}

int DescriptorIo::getb()
{
    Exiv2::byte b = 0;
    return read(&b, 1) == 1 ? int(b) : EOF;
}

void DescriptorIo::transfer(Exiv2::BasicIo&)
{
    throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "DescriptorIo::transfer");
}

int DescriptorIo::seek(long offset, Position from)
{
    const long base = from == beg ? 0 : from == cur ? m_position : m_size;
    const long target = base + offset;
    if (target < 0 || target > m_size)
        return 1;
    m_position = target;
    m_eof = false;
    return 0;
}

Exiv2::byte* DescriptorIo::mmap(bool writeable)
{
    if (writeable)
        throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "DescriptorIo::mmap for writing");
    if (m_map)
        return static_cast<Exiv2::byte*>(m_map);
    if (m_size == 0)
        return nullptr;
    // Private and read-only: the pages are read as the reader touches them.
    void* map = ::mmap(nullptr, size_t(m_size), PROT_READ, MAP_PRIVATE, m_fd, 0);
    if (map == MAP_FAILED)
        throw Exiv2::Error(Exiv2::kerCallFailed, m_label, "mmap", std::strerror(errno));
    m_map = map;
    return static_cast<Exiv2::byte*>(m_map);
}

int DescriptorIo::munmap()
{
    if (m_map) {
        ::munmap(m_map, size_t(m_size));
        m_map = nullptr;
    }
    return 0;
}

long DescriptorIo::tell() const
{
    return m_position;
}

size_t DescriptorIo::size() const
{
    return size_t(m_size);
}

bool DescriptorIo::isopen() const
{
    return true;
}

int DescriptorIo::error() const
{
    return m_error ? 1 : 0;
}

bool DescriptorIo::eof() const
{
    return m_eof;
}

std::string DescriptorIo::path() const
{
    return m_label;
}

} // namespace tavik

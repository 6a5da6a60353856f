/*
 * Implements exiv2's input interface as a read-only reader over a descriptor the caller owns.
 * read, getb and seek move m_pos, and every read goes through pread at that offset, capped at
 * m_size, with m_eof and m_error recording the last short read and its errno. mmap instead builds
 * a private anonymous mapping the size of the file, fills in only what copyTiffDirectories copies,
 * then makes it read-only; munmap and the destructor release it. m_bytesRead totals both paths.
 * The write calls do nothing and transfer throws.
 */
#include "engine/imaging/descriptor_io.h"

#include "engine/imaging/tiff_directories.h"

#include <algorithm>
#include <cerrno>
#include <exiv2/error.hpp>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace tavik {

DescriptorIo::DescriptorIo(int fd, int64_t size, std::string label)
    : m_fd(fd)
    , m_size(size < 0 ? 0 : size)
    , m_label(std::move(label))
{
}

DescriptorIo::~DescriptorIo()
{
    munmap();
}

// Only the position and flags are reset; the descriptor is never touched, so open always succeeds
// and may be called again after close.
int DescriptorIo::open()
{
    m_pos = 0;
    m_eof = false;
    m_error = 0;
    m_open = true;
    return 0;
}

int DescriptorIo::close()
{
    // exiv2 closes between finding the format and reading it; the block it was handed must
    // outlive that, so it goes only with this object.
    m_open = false;
    return 0;
}

// Both writes report zero bytes written and putb reports EOF, so exiv2 sees each write fail
// without anything reaching the file.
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

Exiv2::DataBuf DescriptorIo::read(long rcount)
{
    // A negative or too large count is cut to what remains before m_size: with size 100, position
    // 90 and rcount 50, the buffer holds 10 bytes.
    if (rcount < 0 || rcount > m_size - m_pos)
        rcount = long(m_size > m_pos ? m_size - m_pos : 0);
    Exiv2::DataBuf buf(rcount);
    const long got = read(buf.pData_, rcount);
    // Set to the bytes actually read, so a short pread shrinks the buffer to what was filled.
    buf.size_ = got;
    return buf;
}

long DescriptorIo::read(Exiv2::byte* buf, long rcount)
{
    // Never past the size the checks saw, whatever the file has grown to since.
    const long wanted = m_pos >= m_size ? 0 : long(std::min<int64_t>(rcount, m_size - m_pos));
    long done = 0;
    // pread may return fewer bytes than asked, so it repeats until `wanted`, retries on EINTR, and
    // stops on an error (keeping errno) or on zero bytes when the file has shrunk.
    while (done < wanted) {
        const ssize_t got = ::pread(m_fd, buf + done, size_t(wanted - done), off_t(m_pos));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            m_error = errno;
            break;
        }
        if (got == 0)
            break;
        done += long(got);
        m_pos += got;
        m_bytesRead += got;
    }
    // Compared with `rcount`, not `wanted`, so a read at or past m_size, or one cut short by it,
    // also sets eof.
    if (done < rcount)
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
    throw Exiv2::Error(Exiv2::kerErrorMessage, "read-only input");
}

int DescriptorIo::seek(long offset, Position pos)
{
    // With `end`, the base is m_size: offset -4 on a 100-byte file gives position 96. A negative
    // target returns 1 and leaves the position as it was.
    const int64_t base = pos == beg ? 0 : pos == cur ? m_pos : m_size;
    const int64_t to = base + offset;
    if (to < 0)
        return 1;
    // As exiv2's memory input does: a seek past the end is allowed and a read there then
    // finds the end.
    m_pos = to;
    m_eof = false;
    return 0;
}

Exiv2::byte* DescriptorIo::mmap(bool isWriteable)
{
    if (isWriteable)
        throw Exiv2::Error(Exiv2::kerErrorMessage, "read-only input");
    // A second call hands back the same mapping without reading the file again.
    if (m_map)
        return static_cast<Exiv2::byte*>(m_map);
    if (m_size <= 0)
        return nullptr;
    // Anonymous and never written past the directories: untouched pages stay unbacked.
    void* map
        = ::mmap(nullptr, size_t(m_size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED)
        throw Exiv2::Error(Exiv2::kerErrorMessage, "cannot map the file's directories");
    m_map = map;
    m_mapSize = size_t(m_size);
    // Gives -1 on an error and the pread count otherwise; the copier stops at any result of zero
    // or less.
    const ReadAt readAt = [this](int64_t offset, unsigned char* buffer, int64_t count) -> int64_t {
        for (;;) {
            const ssize_t got = ::pread(m_fd, buffer, size_t(count), off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            return got < 0 ? -1 : int64_t(got);
        }
    };
    m_bytesRead += copyTiffDirectories(readAt, m_size, static_cast<unsigned char*>(map));
    ::mprotect(map, m_mapSize, PROT_READ);
    return static_cast<Exiv2::byte*>(map);
}

int DescriptorIo::munmap()
{
    if (m_map)
        ::munmap(m_map, m_mapSize);
    // The fields are cleared, so a later call or the destructor after an explicit munmap does
    // nothing.
    m_map = nullptr;
    m_mapSize = 0;
    return 0;
}

long DescriptorIo::tell() const
{
    return long(m_pos);
}

size_t DescriptorIo::size() const
{
    return size_t(m_size);
}

bool DescriptorIo::isopen() const
{
    return m_open;
}

int DescriptorIo::error() const
{
    return m_error;
}

bool DescriptorIo::eof() const
{
    return m_eof;
}

std::string DescriptorIo::path() const
{
    return m_label;
}

#ifdef EXV_UNICODE_PATH
std::wstring DescriptorIo::wpath() const
{
    return {};
}
#endif

} // namespace tavik

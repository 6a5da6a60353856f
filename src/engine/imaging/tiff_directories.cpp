/*
 * Copies into a buffer the size of the file only the TIFF header, the directories and the values
 * stored outside them, reading through the caller's ReadAt; every other byte of the buffer is left
 * unwritten. Walker::run checks the byte order and magic number, then takes directory offsets from
 * a stack, skipping any already visited. directory queues each directory that an entry points at,
 * plus the next one in the chain. copy holds every read inside the file and under kMaxCopied, and
 * u16 and u32 decode bytes at offsets of the buffer. The count returned is what copy has read.
 */
#include "engine/imaging/tiff_directories.h"

#include <algorithm>
#include <set>
#include <vector>

namespace tavik {

namespace {

// A hostile file may chain directories without end or point many entries at large values:
// past these bounds the rest reads as zeros, which exiv2 takes for absent tags.
constexpr int kMaxDirectories = 512;
// 64 MiB in total across all bounded copies.
constexpr int64_t kMaxCopied = 64LL << 20;

constexpr uint16_t kSubImages = 0x014a;
constexpr uint16_t kExifDirectory = 0x8769;
constexpr uint16_t kGpsDirectory = 0x8825;
constexpr uint16_t kInteropDirectory = 0xa005;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeIfd = 13;

int64_t typeSize(uint16_t type)
{
    // The byte size of one value of each TIFF field type: 2 for SHORT and SSHORT, 4 for LONG,
    // SLONG, FLOAT and IFD, 8 for RATIONAL, SRATIONAL and DOUBLE, and 1 for BYTE, ASCII, UNDEFINED
    // and any unknown type.
    switch (type) {
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case 13:
        return 4;
    case 5:
    case 10:
    case 12:
        return 8;
    default:
        return 1;
    }
}

class Walker {
public:
    Walker(const ReadAt& readAt, int64_t size, unsigned char* image)
        : m_readAt(readAt)
        , m_size(size)
        , m_image(image)
    {
    }

    int64_t run()
    {
        // A file under 8 bytes fails the copy itself, because copy rejects any range past m_size.
        if (!copy(0, 8) || m_size < 8)
            return m_read;
        const bool little = m_image[0] == 'I' && m_image[1] == 'I';
        const bool big = m_image[0] == 'M' && m_image[1] == 'M';
        m_little = little;
        // Anything that is not "II" or "MM" followed by 42 is copied whole, outside the budget.
        if ((!little && !big) || u16(2) != 42) {
            copy(8, m_size - 8, false);
            return m_read;
        }
        std::vector<int64_t> pending { u32(4) };
        // The stack makes the walk depth-first. m_seen stops cycles and repeats, and its size caps
        // the number of directories visited.
        while (!pending.empty() && int(m_seen.size()) < kMaxDirectories) {
            const int64_t at = pending.back();
            pending.pop_back();
            // An offset below 8 would fall inside the header, and each directory needs room for
            // its 2-byte entry count; a next-directory offset of 0 ends a chain here.
            if (at < 8 || at + 2 > m_size || !m_seen.insert(at).second)
                continue;
            directory(at, pending);
        }
        return m_read;
    }

private:
    void directory(int64_t at, std::vector<int64_t>& pending)
    {
        if (!copy(at, 2))
            return;
        const int64_t entries = u16(at);
        // If the entries do not fit in the file or the budget, the whole directory is dropped.
        if (!copy(at + 2, entries * 12))
            return;
        for (int64_t i = 0; i < entries; ++i) {
            const int64_t entry = at + 2 + i * 12;
            const uint16_t tag = uint16_t(u16(entry));
            const uint16_t type = uint16_t(u16(entry + 2));
            const int64_t count = u32(entry + 4);
            const int64_t bytes = count * typeSize(type);
            int64_t valueAt = entry + 8;
            // Values over 4 bytes live at the offset held in the entry: one RATIONAL (8 bytes) is
            // copied from there, while two SHORTs (4 bytes) sit in the entry itself. A failed copy
            // leaves those bytes unread.
            if (bytes > 4) {
                valueAt = u32(entry + 8);
                copy(valueAt, bytes);
            }
            const bool pointsAtDirectories = type == kTypeIfd
                || (type == kTypeLong
                    && (tag == kSubImages || tag == kExifDirectory || tag == kGpsDirectory
                        || tag == kInteropDirectory));
            if (!pointsAtDirectories)
                continue;
            // At most kMaxDirectories offsets are taken per entry, each read only when its 4 bytes
            // lie inside the file.
            for (int64_t k = 0; k < count && k < kMaxDirectories; ++k)
                if (valueAt + 4 * k + 4 <= m_size)
                    pending.push_back(u32(valueAt + 4 * k));
        }
        // The 4 bytes after the last entry hold the offset of the next directory in the chain.
        if (copy(at + 2 + entries * 12, 4))
            pending.push_back(u32(at + 2 + entries * 12));
    }

    // Whether [offset, offset + count) lies in the file and was read (or already had been).
    bool copy(int64_t offset, int64_t count, bool bounded = true)
    {
        if (offset < 0 || count < 0 || offset > m_size || count > m_size - offset)
            return false;
        // m_read grows by `count` on every successful call, so a range copied twice counts twice
        // against kMaxCopied.
        if (bounded && m_read + count > kMaxCopied)
            return false;
        int64_t done = 0;
        while (done < count) {
            // A result of zero or less ends the copy as a failure, and the bytes already written
            // stay in the buffer.
            const int64_t got = m_readAt(offset + done, m_image + offset + done, count - done);
            if (got <= 0)
                return false;
            done += got;
        }
        m_read += count;
        return true;
    }

    int64_t u16(int64_t at) const
    {
        const unsigned char* p = m_image + at;
        // With "MM", the bytes 0x00 0x2A read as 42; the caller must have copied those bytes,
        // since only the buffer is read here.
        return m_little ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]);
    }

    int64_t u32(int64_t at) const
    {
        const unsigned char* p = m_image + at;
        const uint32_t v = m_little
            ? (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24)
            : (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
        return int64_t(v);
    }

    // Held by reference: the ReadAt must outlive the Walker, as it does in copyTiffDirectories,
    // where the Walker is a temporary.
    const ReadAt& m_readAt;
    int64_t m_size;
    unsigned char* m_image;
    bool m_little = true;
    int64_t m_read = 0;
    std::set<int64_t> m_seen;
};

} // namespace

int64_t copyTiffDirectories(const ReadAt& readAt, int64_t size, unsigned char* image)
{
    return Walker(readAt, size, image).run();
}

} // namespace tavik

#pragma once

// An exiv2 input over an open file's descriptor that reads only what exiv2 asks for, at the
// offsets it asks for (pread, so the descriptor's own offset is left alone). JPEG, PNG and
// HEIC readers walk their segments, chunks or boxes and skip the image data. TIFF readers
// ask for the whole file as one block instead: they get a mapping of the file's size in
// which only the header, the directories and the values they hold are filled in, the rest
// left as zero pages that cost no memory, so a large scan is not read for its tags.

#include <cstdint>
#include <exiv2/basicio.hpp>
#include <string>

namespace tavik {

class DescriptorIo final : public Exiv2::BasicIo {
public:
    // `fd` stays owned by the caller and open while this lives; `size` is the file's, as its
    // checks found it, and nothing past it is read. `label` names the file in exiv2's errors.
    DescriptorIo(int fd, int64_t size, std::string label);
    ~DescriptorIo() override;
    DescriptorIo(const DescriptorIo&) = delete;
    DescriptorIo& operator=(const DescriptorIo&) = delete;

    // Bytes read from the file so far, the directories copied for a TIFF reader included.
    int64_t bytesRead() const { return m_bytesRead; }

    int open() override;
    int close() override;
    long write(const Exiv2::byte* data, long wcount) override;
    long write(Exiv2::BasicIo& src) override;
    int putb(Exiv2::byte data) override;
    Exiv2::DataBuf read(long rcount) override;
    long read(Exiv2::byte* buf, long rcount) override;
    int getb() override;
    void transfer(Exiv2::BasicIo& src) override;
    int seek(long offset, Position pos) override;
    Exiv2::byte* mmap(bool isWriteable = false) override;
    int munmap() override;
    long tell() const override;
    size_t size() const override;
    bool isopen() const override;
    int error() const override;
    bool eof() const override;
    std::string path() const override;
#ifdef EXV_UNICODE_PATH
    std::wstring wpath() const override;
#endif

private:
    int m_fd;
    int64_t m_size;
    std::string m_label;
    int64_t m_pos = 0;
    int64_t m_bytesRead = 0;
    bool m_open = false;
    bool m_eof = false;
    int m_error = 0;
    void* m_map = nullptr;
    size_t m_mapSize = 0;
};

} // namespace tavik

#pragma once

// exiv2's input over a file the caller opened and checked: reads at an offset through the
// descriptor (never its path), and maps it for the readers that want the whole file in
// view, so only the pages they touch are read. A reader then reads the metadata segments
// it parses, not the pixels between them. Read-only: every write fails.

#include <exiv2/exiv2.hpp>
#include <string>

namespace tavik {

class DescriptorIo final : public Exiv2::BasicIo {
public:
    // `fd` stays the caller's; `size` is the file's, as its checks found it.
    DescriptorIo(int fd, long size, std::string label);
    ~DescriptorIo() override;

    int open() override;
    int close() override;
    long write(const Exiv2::byte* data, long count) override;
    long write(Exiv2::BasicIo& source) override;
    int putb(Exiv2::byte data) override;
    Exiv2::DataBuf read(long count) override;
    long read(Exiv2::byte* buffer, long count) override;
    int getb() override;
    void transfer(Exiv2::BasicIo& source) override;
    int seek(long offset, Position from) override;
    Exiv2::byte* mmap(bool writeable = false) override;
    int munmap() override;
    long tell() const override;
    size_t size() const override;
    bool isopen() const override;
    int error() const override;
    bool eof() const override;
    std::string path() const override;

private:
    int m_fd;
    long m_size;
    std::string m_label;
    long m_position = 0;
    bool m_eof = false;
    bool m_error = false;
    void* m_map = nullptr;
};

} // namespace tavik

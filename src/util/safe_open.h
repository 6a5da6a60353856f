#pragma once

// Opening a library file again after the scan hashed it. The scan read every file through
// the folder it walked, without following a link; whoever reads the file later (thumbnails,
// EXIF, the model's picture, faces) must reach the same file the same way, or a photo
// swapped for a link after its hash would bring in a file from anywhere. So a file is
// reached below its scanned folder without following a link at any step (util/path_walk.h),
// only a regular file is taken (opened without blocking, so a FIFO cannot stall the
// reader), its size is bounded, and it must be the file the scan saw (device, inode, size
// and modification time). Readers then go through the descriptor and never open the path.

#include <QByteArray>
#include <QString>
#include <optional>

struct stat;

namespace tavik {

// What the scan saw of a file it hashed.
struct FileIdentity {
    qint64 device = 0;
    qint64 inode = 0;
    qint64 sizeBytes = 0;
    qint64 mtimeNS = 0;

    static FileIdentity of(const struct stat& st);
    bool operator==(const FileIdentity&) const = default;
};

// A file as the store recorded it: its path, the folder its scan started from and what the
// scan saw. Either of the last two is unknown for files recorded before they were kept.
struct RecordedFile {
    QString path;
    std::optional<QString> scanRoot;
    std::optional<FileIdentity> identity;
    // Set when the store found the file is not the one recorded (see rootRecordedBefore()):
    // opening it then throws AppError("File", kChangedSinceScan) with this message.
    std::optional<QString> changed;

    bool operator==(const RecordedFile&) const = default;
};

// A regular file open for reading. Moves, never copies; closes its descriptor.
class OpenFile {
public:
    OpenFile() = default;
    OpenFile(int fd, QString path, FileIdentity identity);
    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    // A second handle on the file open as `fd` (a copy of the descriptor, sharing its
    // offset), for a reader handed a descriptor it does not own. Throws as SafeOpen does.
    static OpenFile duplicate(int fd, const QString& path);

    explicit operator bool() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // For names in messages and the file's extension; never opened.
    const QString& path() const { return m_path; }
    QString fileName() const;
    // As found when it was opened.
    const FileIdentity& identity() const { return m_identity; }

    // The whole content from its start, read through the descriptor. Throws AppError("File")
    // when it cannot be read or has grown past the bound since it was opened.
    QByteArray readAll() const;
    // Puts the descriptor's offset back at the start, for libraries that read from it.
    void rewind() const;

private:
    int m_fd = -1;
    QString m_path;
    FileIdentity m_identity;
};

namespace SafeOpen {

// The largest file any reader takes: an uncompressed 16-bit RGB image of the pixel limit
// (ImageLimits::kMaxPixels) with room for its metadata. Every real photo, scan and PDF of
// the pixel limit fits; a sparse file or a device claiming gigabytes does not.
constexpr qint64 kMaxFileBytes = 250'000'000LL * 6 + (64LL << 20);

// The code of the AppError("File") thrown when the file is not the one the scan saw (a
// link, another file or something other than a file in its place, or its content touched).
constexpr int kChangedSinceScan = 1001;
// The code when the file is larger than kMaxFileBytes.
constexpr int kTooLarge = 1002;

// `path`, which lies below `folder` (open as `folderFd`), reached from there one component
// at a time without following a link. With `expected`, it must be that file. Throws
// AppError("File"): the errno as code when it cannot be opened, kChangedSinceScan or
// kTooLarge.
OpenFile below(int folderFd, const QString& folder, const QString& path,
    const std::optional<FileIdentity>& expected = std::nullopt);

// A recorded file, from its scanned folder when that is known (the folder itself opened as
// the scan opened it) and from "/" otherwise, checked against its identity when known.
// Throws as below().
OpenFile recorded(const RecordedFile& file);

// What a file recorded before scanned folders and identities were kept gets once it is
// shown to be the file recorded: a folder to reach it from again and its identity.
struct Rooted {
    QString root;
    FileIdentity identity;
};

// `path` opened as named (links followed, as the version that recorded it followed them);
// what is read from that descriptor must hash to `sha256` (hex). Its root is `scanRoot` when
// given (the newest recorded scanned folder holding it), else its own folder as named; from
// there it must be reached again as recorded() reaches files, no link followed below the
// root, and be the same file. Throws AppError("File"): kChangedSinceScan when it is not the
// file recorded or a link stands below the root, otherwise as path().
Rooted rootRecordedBefore(const QString& path, const QString& sha256, const std::optional<QString>& scanRoot);

// A path the caller names (links in it followed, as the caller meant them), still only a
// regular file, opened without blocking and bounded in size. Throws as below().
OpenFile path(const QString& path);

} // namespace SafeOpen

} // namespace tavik

/*
 * Opens photo files for reading and checks them before handing them over. Each entry point
 * (below(), path() and duplicate()) gets a descriptor from PathWalk or fcntl and passes it through
 * adopt(). adopt() accepts only a regular file within kMaxFileBytes that matches the expected
 * FileIdentity when one is given, and turns blocking back on. recorded() picks a root folder,
 * opens it with links followed, then walks below it without links. rootRecordedBefore() proves an
 * old record by hashing the file opened as named and then reaching it again that way. Failures are
 * thrown as AppError in the "File" domain.
 */
#include "util/safe_open.h"

#include "model/errors.h"
#include "util/path_walk.h"
#include "util/unique_fd.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tavik {

namespace {

const QString kDomain = QStringLiteral("File");

// Messages carry only the last component, so "/a/b/c.jpg" appears as "c.jpg".
QString nameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

QString reason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

AppError cannotOpen(int err, const QString& path)
{
    // O_NOFOLLOW gives ELOOP for a link as the last component; a link in place of a folder
    // gives ENOTDIR with O_DIRECTORY.
    if (err == ELOOP || err == ENOTDIR)
        return AppError(kDomain, err, QStringLiteral("Could not open %1: a link stands in its path").arg(nameOf(path)));
    return AppError(kDomain, err, QStringLiteral("Could not open %1: %2").arg(nameOf(path), reason(err)));
}

// Every mismatch with what the scan saw uses kChangedSinceScan, so callers can tell it apart from
// an errno code.
AppError changed(const QString& path, const char* what)
{
    return AppError(kDomain, SafeOpen::kChangedSinceScan,
        QStringLiteral("%1 changed since the scan (%2)").arg(nameOf(path), QString::fromLatin1(what)));
}

// With an expected identity, a non-file where the scan saw a file counts as a change; without one
// it is plain EINVAL.
AppError notRegular(const QString& path, bool expected)
{
    if (expected)
        return changed(path, "it is no longer a regular file");
    return AppError(kDomain, EINVAL, QStringLiteral("Could not open %1: not a regular file").arg(nameOf(path)));
}

// Checks what was opened and hands it over: a regular file of bounded size, the expected
// one when given, with O_NONBLOCK cleared again for the readers.
OpenFile adopt(UniqueFd fd, const QString& path, const std::optional<FileIdentity>& expected)
{
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0) {
        const int err = errno;
        throw cannotOpen(err, path);
    }
    if (!S_ISREG(st.st_mode))
        throw notRegular(path, expected.has_value());
    const FileIdentity found = FileIdentity::of(st);
    // Size and nanosecond mtime are part of the identity, so an edit in place fails here just as
    // another inode does.
    if (expected && found != *expected)
        throw changed(path, "another file is in its place, or it was modified");
    if (found.sizeBytes > SafeOpen::kMaxFileBytes)
        throw AppError(kDomain, SafeOpen::kTooLarge,
            QStringLiteral("Could not open %1: at %2 bytes it is larger than any photo")
                .arg(nameOf(path))
                .arg(found.sizeBytes));
    // PathWalk opens files with O_NONBLOCK, and clearing it makes reads block normally. If F_GETFL
    // fails, the flag is left as it is.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // release() hands ownership to OpenFile, whose destructor closes the descriptor.
    return OpenFile(fd.release(), path, found);
}

} // namespace

FileIdentity FileIdentity::of(const struct stat& st)
{
    // For example, tv_sec 2 and tv_nsec 5 give mtimeNS 2000000005.
    return { qint64(st.st_dev), qint64(st.st_ino), qint64(st.st_size),
        qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec };
}

OpenFile::OpenFile(int fd, QString path, FileIdentity identity)
    : m_fd(fd)
    , m_path(std::move(path))
    , m_identity(identity)
{
}

// Leaves -1 in other so its destructor closes nothing.
OpenFile::OpenFile(OpenFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
    , m_identity(other.m_identity)
{
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept
{
    // Swapping hands this object's old descriptor to other, which closes it when destroyed.
    std::swap(m_fd, other.m_fd);
    std::swap(m_path, other.m_path);
    std::swap(m_identity, other.m_identity);
    return *this;
}

OpenFile::~OpenFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

OpenFile OpenFile::duplicate(int fd, const QString& path)
{
    UniqueFd copy(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
    if (!copy) {
        // A negative fd skips fcntl, so no call has set errno and EBADF is used instead.
        const int err = fd >= 0 ? errno : EBADF;
        throw cannotOpen(err, path);
    }
    // With no expected identity, any regular file that fd names is accepted, within the size
    // bound.
    return adopt(std::move(copy), path, std::nullopt);
}

QString OpenFile::fileName() const
{
    return nameOf(m_path);
}

QByteArray OpenFile::readAll() const
{
    struct stat st { };
    if (::fstat(m_fd, &st) != 0) {
        const int err = errno;
        throw AppError(kDomain, err, QStringLiteral("Could not read %1: %2").arg(fileName(), reason(err)));
    }
    // The size is taken again now rather than from identity, so a file that grew past the bound
    // since it was opened is refused.
    if (st.st_size > SafeOpen::kMaxFileBytes)
        throw AppError(kDomain, SafeOpen::kTooLarge,
            QStringLiteral("Could not read %1: at %2 bytes it is larger than any photo")
                .arg(fileName())
                .arg(st.st_size));
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        // pread at explicit offsets leaves the descriptor's shared offset untouched; EINTR retries
        // the same chunk.
        const ssize_t n = ::pread(m_fd, bytes.data() + got, size_t(bytes.size() - got), off_t(got));
        if (n < 0) {
            const int err = errno;
            if (err == EINTR)
                continue;
            throw AppError(kDomain, err, QStringLiteral("Could not read %1: %2").arg(fileName(), reason(err)));
        }
        if (n == 0)
            break; // cut short meanwhile: what is there is what the decoders get
        got += n;
    }
    // If the file shrank, got stays below the fstat size and the buffer is trimmed to match. Bytes
    // appended after the fstat are not read.
    bytes.resize(got);
    return bytes;
}

// This only matters for readers that use the shared offset; readAll() and sha256Of() use pread.
void OpenFile::rewind() const
{
    ::lseek(m_fd, 0, SEEK_SET);
}

OpenFile SafeOpen::below(
    int folderFd, const QString& folder, const QString& path, const std::optional<FileIdentity>& expected)
{
    // The check is textual. Folder "/p" with path "/p/a/b.jpg" gives prefix "/p/" and components
    // "a" and "b.jpg", while "/pq/x.jpg" is refused.
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    if (folderFd < 0 || !path.startsWith(prefix))
        throw AppError(kDomain, EINVAL,
            QStringLiteral("Could not open %1: it is not inside the scanned folder").arg(nameOf(path)));
    PathWalk::Options options;
    options.target = PathWalk::Target::RegularFile;
    PathWalk::Opened opened
        = PathWalk::below(folderFd, PathWalk::components(QFile::encodeName(path.mid(prefix.size()))), options);
    // This is checked before !opened because a non-file leaves fd empty with error 0, which would
    // give a meaningless errno message.
    if (opened.notRegular)
        throw notRegular(path, expected.has_value());
    if (!opened) {
        const int err = opened.error;
        // With an expected identity, a link met on the way means the tree changed, since the scan
        // walked without links.
        if (expected && (err == ELOOP || err == ENOTDIR))
            throw changed(path, "a link stands in its path");
        throw cannotOpen(err, path);
    }
    return adopt(std::move(opened.fd), path, expected);
}

namespace {

// The scanned folder itself is the one the person chose, reached as the walk reached it
// (links in its own path followed); nothing below it is.
UniqueFd openRoot(const QString& folder, const QString& path)
{
    // Links in the root's own path are followed; only the components below it are walked without
    // them.
    UniqueFd root = PathWalk::open(QFile::encodeName(folder), O_RDONLY | O_DIRECTORY);
    if (!root) {
        const int err = errno;
        throw AppError(kDomain, err,
            QStringLiteral("Could not open %1: its folder %2 cannot be opened: %3")
                .arg(nameOf(path), folder, reason(err)));
    }
    return root;
}

QByteArray sha256Of(const OpenFile& file)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads 1 MiB chunks with pread from offset 0 and stops once more than kMaxFileBytes has been
    // read, so a growing file cannot keep the hash running.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(file.fd(), chunk.data(), size_t(chunk.size()), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            throw AppError(kDomain, err, QStringLiteral("Could not read %1: %2").arg(file.fileName(), reason(err)));
        }
        if (n == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), n));
        at += n;
        if (at > SafeOpen::kMaxFileBytes)
            throw AppError(kDomain, SafeOpen::kTooLarge,
                QStringLiteral("Could not read %1: it has grown larger than any photo").arg(file.fileName()));
    }
    return hash.result().toHex();
}

} // namespace

OpenFile SafeOpen::recorded(const RecordedFile& file)
{
    // A record the store already marked as changed fails before any file is touched.
    if (file.changed)
        throw AppError(kDomain, kChangedSinceScan, *file.changed);
    // For example, scanRoot "/home/p/Pics" with path "/home/p/Pics/a/x.jpg" walks from that
    // folder. A path outside it, or no scanRoot, walks every component from "/".
    QString folder = QStringLiteral("/");
    if (file.scanRoot && !file.scanRoot->isEmpty()) {
        const QString prefix = file.scanRoot->endsWith(u'/') ? *file.scanRoot : *file.scanRoot + u'/';
        if (file.path.startsWith(prefix))
            folder = *file.scanRoot;
    }
    if (!file.path.startsWith(u'/'))
        throw AppError(
            kDomain, EINVAL, QStringLiteral("Could not open %1: not an absolute path").arg(nameOf(file.path)));
    // root only has to stay open until below() returns; the OpenFile holds its own descriptor.
    const UniqueFd root = openRoot(folder, file.path);
    return below(root.get(), folder, file.path, file.identity);
}

SafeOpen::Rooted SafeOpen::rootRecordedBefore(
    const QString& path, const QString& sha256, const std::optional<QString>& scanRoot)
{
    if (!path.startsWith(u'/'))
        throw AppError(kDomain, EINVAL, QStringLiteral("Could not open %1: not an absolute path").arg(nameOf(path)));
    const OpenFile named = SafeOpen::path(path);
    const QByteArray found = sha256Of(named);
    struct stat st { };
    // The identity is compared again after hashing, so a file changed during the read is not
    // accepted with a hash of mixed content.
    if (::fstat(named.fd(), &st) != 0 || FileIdentity::of(st) != named.identity())
        throw changed(path, "it was modified while it was read");
    // toHex() gives lowercase, so the recorded hash is lowered before comparing.
    if (found != sha256.toLatin1().toLower())
        throw changed(path, "its content is not the one recorded");
    const qsizetype slash = path.lastIndexOf(u'/');
    // For example, "/x.jpg" gives root "/" and "/a/b/x.jpg" gives "/a/b". A scanRoot that does not
    // hold path makes below() throw EINVAL.
    const QString root = scanRoot && !scanRoot->isEmpty() ? *scanRoot
        : slash == 0                                      ? QStringLiteral("/")
                                                          : path.left(slash);
    // Reached again as every reader will reach it: it must be this very file.
    const UniqueFd rootFd = openRoot(root, path);
    // The returned file is dropped; the call only proves that the link-free walk reaches the same
    // file, and it throws otherwise.
    below(rootFd.get(), root, path, named.identity());
    return { root, named.identity() };
}

OpenFile SafeOpen::path(const QString& path)
{
    PathWalk::Opened opened = PathWalk::openFile(QFile::encodeName(path));
    // Same order as in below(), since notRegular leaves error 0.
    if (opened.notRegular)
        throw notRegular(path, false);
    if (!opened)
        throw cannotOpen(opened.error, path);
    return adopt(std::move(opened.fd), path, std::nullopt);
}

} // namespace tavik

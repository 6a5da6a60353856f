#include "util/safe_open.h"

#include "model/errors.h"
#include "util/unique_fd.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tavik {

namespace {

const QString kDomain = QStringLiteral("File");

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

AppError changed(const QString& path, const char* what)
{
    return AppError(kDomain, SafeOpen::kChangedSinceScan,
        QStringLiteral("%1 changed since the scan (%2)").arg(nameOf(path), QString::fromLatin1(what)));
}

// What openComponents() gives for something other than a regular file at the end.
constexpr int kNotRegular = -2;

AppError notRegular(const QString& path, bool expected)
{
    if (expected)
        return changed(path, "it is no longer a regular file");
    return AppError(kDomain, EINVAL, QStringLiteral("Could not open %1: not a regular file").arg(nameOf(path)));
}

// The file `components` below `start`: every folder opened with O_DIRECTORY and, unless
// `followLinks`, O_NOFOLLOW; the last one opened without blocking (a FIFO would otherwise
// wait for a writer) and without becoming the controlling terminal, and only when it looks
// like a regular file (opening a device can do something of its own). -1 with errno set, or
// kNotRegular.
int openComponents(int start, const QList<QByteArray>& components, bool followLinks)
{
    if (components.isEmpty()) {
        errno = EISDIR;
        return -1;
    }
    const int noFollow = followLinks ? 0 : O_NOFOLLOW;
    UniqueFd current;
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QByteArray& c = components[i];
        if (c == "." || c == "..") {
            errno = EINVAL;
            return -1;
        }
        const int parent = current ? current.get() : start;
        const bool last = i == components.size() - 1;
        struct stat seen { };
        if (last && ::fstatat(parent, c.constData(), &seen, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(seen.st_mode)) {
                errno = ELOOP;
                return -1;
            }
            if (!S_ISREG(seen.st_mode))
                return kNotRegular;
        }
        const int flags = last ? O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | noFollow
                               : O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow;
        UniqueFd next(::openat(parent, c.constData(), flags));
        if (!next)
            return -1;
        current = std::move(next);
    }
    return current.release();
}

QList<QByteArray> split(const QByteArray& relative)
{
    QList<QByteArray> out;
    for (const QByteArray& c : relative.split('/'))
        if (!c.isEmpty())
            out.append(c);
    return out;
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
    if (expected && found != *expected)
        throw changed(path, "another file is in its place, or it was modified");
    if (found.sizeBytes > SafeOpen::kMaxFileBytes)
        throw AppError(kDomain, SafeOpen::kTooLarge,
            QStringLiteral("Could not open %1: at %2 bytes it is larger than any photo")
                .arg(nameOf(path))
                .arg(found.sizeBytes));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return OpenFile(fd.release(), path, found);
}

} // namespace

FileIdentity FileIdentity::of(const struct stat& st)
{
    return { qint64(st.st_dev), qint64(st.st_ino), qint64(st.st_size),
        qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec };
}

OpenFile::OpenFile(int fd, QString path, FileIdentity identity)
    : m_fd(fd)
    , m_path(std::move(path))
    , m_identity(identity)
{
}

OpenFile::OpenFile(OpenFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
    , m_identity(other.m_identity)
{
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept
{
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
        const int err = fd >= 0 ? errno : EBADF;
        throw cannotOpen(err, path);
    }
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
    if (st.st_size > SafeOpen::kMaxFileBytes)
        throw AppError(kDomain, SafeOpen::kTooLarge,
            QStringLiteral("Could not read %1: at %2 bytes it is larger than any photo")
                .arg(fileName())
                .arg(st.st_size));
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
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
    bytes.resize(got);
    return bytes;
}

void OpenFile::rewind() const
{
    ::lseek(m_fd, 0, SEEK_SET);
}

OpenFile SafeOpen::below(
    int folderFd, const QString& folder, const QString& path, const std::optional<FileIdentity>& expected)
{
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    if (folderFd < 0 || !path.startsWith(prefix))
        throw AppError(kDomain, EINVAL,
            QStringLiteral("Could not open %1: it is not inside the scanned folder").arg(nameOf(path)));
    const int fd = openComponents(folderFd, split(QFile::encodeName(path.mid(prefix.size()))), false);
    if (fd == kNotRegular)
        throw notRegular(path, expected.has_value());
    if (fd < 0) {
        const int err = errno;
        if (expected && (err == ELOOP || err == ENOTDIR))
            throw changed(path, "a link stands in its path");
        throw cannotOpen(err, path);
    }
    return adopt(UniqueFd(fd), path, expected);
}

OpenFile SafeOpen::recorded(const RecordedFile& file)
{
    QString folder = QStringLiteral("/");
    if (file.scanRoot && !file.scanRoot->isEmpty()) {
        const QString prefix = file.scanRoot->endsWith(u'/') ? *file.scanRoot : *file.scanRoot + u'/';
        if (file.path.startsWith(prefix))
            folder = *file.scanRoot;
    }
    if (!file.path.startsWith(u'/'))
        throw AppError(
            kDomain, EINVAL, QStringLiteral("Could not open %1: not an absolute path").arg(nameOf(file.path)));
    // The scanned folder itself is the one the person chose, reached as the walk reached it
    // (links in its own path followed); nothing below it is.
    const UniqueFd root(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        const int err = errno;
        throw AppError(kDomain, err,
            QStringLiteral("Could not open %1: its folder %2 cannot be opened: %3")
                .arg(nameOf(file.path), folder, reason(err)));
    }
    return below(root.get(), folder, file.path, file.identity);
}

OpenFile SafeOpen::path(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat seen { };
    if (::stat(native.constData(), &seen) == 0 && !S_ISREG(seen.st_mode))
        throw notRegular(path, false);
    UniqueFd fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd && errno == ENAMETOOLONG && native.startsWith('/')) {
        // Deeper than one call takes: one component at a time.
        const UniqueFd root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const int deep = root ? openComponents(root.get(), split(native), true) : -1;
        if (deep == kNotRegular)
            throw notRegular(path, false);
        fd = UniqueFd(deep);
    }
    if (!fd) {
        const int err = errno;
        throw cannotOpen(err, path);
    }
    return adopt(std::move(fd), path, std::nullopt);
}

} // namespace tavik

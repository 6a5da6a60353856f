/*
 * Implements FolderHandle's operations as *at() system calls relative to the held descriptor, so
 * each name is looked up in the folder already opened and not through a full path. Failures become
 * AppError "File" carrying the strerror text through failFile. kindOf, sizeOf, openRegular and
 * removeQuietly report absence through their results, although kindOf throws on errors other than
 * a missing name. openBelow hands the level-by-level walk to PathWalk and only builds the path
 * used in messages. renameIfFree steps down from renameat2 to link-then-unlink to
 * look-then-rename, according to what the file system supports.
 */
#include "engine/plan/folder_handle.h"

#include "model/errors.h"
#include "util/path_walk.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik {
namespace {

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

[[noreturn]] void failFile(const QString& what, int err)
{
    throw AppError(QStringLiteral("File"), err, what + QStringLiteral(": ") + errnoText(err));
}

QByteArray native(const QString& name)
{
    return QFile::encodeName(name);
}

} // namespace

FolderHandle FolderHandle::openBelow(const QStringList& components) const
{
    QList<QByteArray> names;
    for (const QString& component : components)
        names.append(native(component));
    PathWalk::Options options;
    options.createFolders = true;
    PathWalk::Opened opened = PathWalk::below(fd(), names, options);
    // The path as far as the walk went, the failing component included.
    QString path = m_path;
    // Example: with components ["a","b","c"] and a walk that reached 1, upTo is 2 and the message
    // names ".../a/b"; min keeps upTo within the list.
    const qsizetype upTo = opened ? components.size() : std::min(opened.reached + 1, components.size());
    for (qsizetype i = 0; i < upTo; ++i)
        path += u'/' + components[i];
    if (!opened) {
        const int err = opened.error;
        // Create and Flush need no break because failFile never returns; Open goes on to the
        // checks below.
        switch (opened.failedStep) {
        case PathWalk::Opened::Step::Create:
            failFile(QStringLiteral("cannot create folder %1").arg(path), err);
        case PathWalk::Opened::Step::Flush:
            failFile(QStringLiteral("cannot flush folder %1").arg(path), err);
        case PathWalk::Opened::Step::Open:
            break;
        }
        // These two errors mean the component was a link or not a folder, so they get their own
        // refusal instead of the general open failure.
        if (err == ELOOP || err == ENOTDIR)
            throw AppError(QStringLiteral("Applier"), 6,
                QStringLiteral("refusing to write into %1: it is a link or not a folder, and every "
                               "folder below the output folder must be a real folder")
                    .arg(path));
        failFile(QStringLiteral("cannot open folder %1").arg(path), err);
    }
    return FolderHandle(std::move(opened.fd), path);
}

QString FolderHandle::pathOf(const QString& name) const
{
    return m_path + u'/' + name;
}

FolderHandle::Kind FolderHandle::kindOf(const QString& name) const
{
    struct stat st;
    // With AT_SYMLINK_NOFOLLOW, a link is reported as Other and not as whatever it points to.
    if (::fstatat(fd(), native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only a missing name counts as Absent; any other error, such as a refused permission,
        // throws.
        if (errno == ENOENT)
            return Kind::Absent;
        failFile(QStringLiteral("cannot inspect %1").arg(pathOf(name)), errno);
    }
    return S_ISREG(st.st_mode) ? Kind::Regular : Kind::Other;
}

qint64 FolderHandle::sizeOf(const QString& name) const
{
    struct stat st;
    // A failed lookup and a non-regular file both give 0, the same as an empty file.
    return ::fstatat(fd(), native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
        ? qint64(st.st_size)
        : 0;
}

UniqueFd FolderHandle::openRegular(const QString& name) const
{
    // O_NONBLOCK: a FIFO put under the name must not stall the apply.
    UniqueFd file(::openat(fd(), native(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    // fstat on the opened descriptor checks the very file that was opened, not whatever the name
    // holds a moment later.
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return UniqueFd();
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    return file;
}

UniqueFd FolderHandle::createNew(const QString& name) const
{
    // O_EXCL together with O_NOFOLLOW fails even when the name holds a dangling link; the 0666
    // mode is reduced by the process umask.
    UniqueFd file(::openat(fd(), native(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file)
        failFile(QStringLiteral("cannot create %1").arg(pathOf(name)), errno);
    return file;
}

void FolderHandle::removeQuietly(const QString& name) const
{
    ::unlinkat(fd(), native(name).constData(), 0);
}

void FolderHandle::rename(const QString& from, const QString& to) const
{
    // Per POSIX, renameat replaces an existing target in one step.
    if (::renameat(fd(), native(from).constData(), fd(), native(to).constData()) != 0)
        failFile(QStringLiteral("cannot move %1 to %2").arg(pathOf(from), pathOf(to)), errno);
}

bool FolderHandle::renameIfFree(const QString& from, const QString& to) const
{
    const QByteArray source = native(from);
    const QByteArray target = native(to);
    const auto failed
        = [&](int err) { failFile(QStringLiteral("cannot move %1 to %2").arg(pathOf(from), pathOf(to)), err); };
    // RENAME_NOREPLACE makes the check and the rename one step; EEXIST means the name is taken.
    if (::renameat2(fd(), source.constData(), fd(), target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // These three errors mean the flag or the call is unsupported; any other one is a real
    // failure.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        failed(errno);
    // The file system cannot refuse within a rename (SMB, some FUSE shares): a new link
    // refuses a taken name in the same way, and the temporary name goes after it.
    if (::linkat(fd(), source.constData(), fd(), target.constData(), 0) == 0) {
        // The file now has both names, and removing the temporary one completes the move.
        if (::unlinkat(fd(), source.constData(), 0) != 0)
            failed(errno);
        return true;
    }
    if (errno == EEXIST)
        return false;
    // These errors mean the file system does not support links here; anything else throws.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
        failed(errno);
    // Neither (FAT without links): the best left is to look first. Between the look and
    // the rename only a writer outside Tavik can take the name: another apply into this
    // folder is kept out by the apply's lock on it.
    struct stat st;
    // Anything under the target name, even a dangling link, counts as taken.
    if (::fstatat(fd(), target.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return false;
    if (errno != ENOENT)
        failed(errno);
    if (::renameat(fd(), source.constData(), fd(), target.constData()) != 0)
        failed(errno);
    return true;
}

void FolderHandle::sync() const
{
    if (::fsync(fd()) != 0)
        failFile(QStringLiteral("cannot flush folder %1").arg(m_path), errno);
}

QString FolderHandle::descriptorPath(int fd)
{
    // Example: descriptor 7 gives "/proc/self/fd/7", which on Linux opens the same file as the
    // descriptor.
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

} // namespace tavik

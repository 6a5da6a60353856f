/*
 * Creates the apply's output folder with any missing parents, opens it by descriptor, checks that
 * it can be written, then takes an exclusive lock on a lock file inside it before any copy is
 * made. OutputRoot opens lazily on the first folderFor call, so a run that never asks for a folder
 * never creates one. Each destination folder is opened below the held root descriptor. While the
 * lock is held, the first visit to each folder removes other runs' temporary files, told apart by
 * this run's token.
 */
#include "engine/plan/output_root.h"

#include "engine/plan/applier.h"
#include "engine/plan/apply_temporaries.h"
#include "engine/plan/apply_util.h"
#include "model/errors.h"
#include "util/logger.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik::applying {
namespace {

// mkdir -p; 0 or the errno of the level that could not be made.
int createFolders(const QByteArray& path)
{
    // Tries each prefix that ends just before a '/', then the whole path. For "/a/b" it makes "/a"
    // and then "/a/b"; starting at 1 skips the empty prefix before the leading slash.
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path.at(i) != '/')
            continue;
        // With a doubled or trailing slash the prefix would end in '/', naming the level just
        // made, so it is skipped; for "/a/" only "/a" is tried.
        if (path.at(i - 1) == '/')
            continue;
        // EEXIST passes even when the entry is not a folder; a file in the way shows up when the
        // O_DIRECTORY open below fails.
        if (::mkdir(path.left(i).constData(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

QString cannotWriteText(const QString& folder, const QString& reason)
{
    return QStringLiteral("Tavik cannot write to %1: %2").arg(folder, reason);
}

} // namespace

UniqueFd openOutputFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int made = createFolders(native);
    UniqueFd fd(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        // The errno from mkdir says more than the one from open: it names the level that failed,
        // where open would only report the folder as absent.
        const int err = made != 0 ? made : errno;
        throw AppError(kDomain, 2, QStringLiteral("Tavik cannot create %1: %2").arg(path, errnoText(err)));
    }
    // AT_EACCESS checks with the effective ids; creating entries inside needs both write and
    // search permission.
    if (::faccessat(fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        throw AppError(kDomain, 2, cannotWriteText(path, errnoText(errno)));
    return fd;
}

OutputRoot::OutputRoot(QString path)
    : m_path(std::move(path))
    , m_token(newRunToken())
{
}

void OutputRoot::open()
{
    UniqueFd fd = openOutputFolder(m_path);
    const auto cannotWrite
        = [&](const QString& reason) { throw AppError(kDomain, 2, cannotWriteText(m_path, reason)); };
    // Opened through the folder, never through a link put at its name, and without
    // blocking on a FIFO there.
    const QByteArray lockName = QFile::encodeName(Applier::lockFileName());
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd lock(::openat(fd.get(), lockName.constData(), O_RDWR | O_CREAT | flags, 0666));
    // Another person's lock file, which this one may only read, locks as well.
    if (!lock && errno == EACCES)
        lock = UniqueFd(::openat(fd.get(), lockName.constData(), O_RDONLY | flags));
    if (!lock)
        cannotWrite(errnoText(errno));
    struct stat st;
    // Only a regular file is taken as the lock; anything else found at that name is refused as an
    // unwritable folder.
    if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode))
        cannotWrite(QStringLiteral("%1 there is not a regular file").arg(Applier::lockFileName()));
    // The descriptor is kept in m_lock, so the flock lasts as long as this object.
    m_locked = takeLock(lock.get());
    m_lock = std::move(lock);
    m_root.emplace(FolderHandle::adopt(std::move(fd), QDir::cleanPath(m_path)));
}

FolderHandle OutputRoot::folderFor(const QString& dst)
{
    if (!m_root)
        open();
    const QString folder = folderPart(dst);
    // An empty folder part means the destination lies directly in the root.
    FolderHandle handle = m_root->openBelow(folder.isEmpty() ? QStringList() : folder.split(u'/'));
    // Each folder path is swept once, and only while the lock is held, since without it another
    // run may still be writing there.
    if (m_locked && !m_swept.contains(handle.path())) {
        m_swept.insert(handle.path());
        removeOtherRunsTemporaries(handle, m_token);
    }
    return handle;
}

bool OutputRoot::takeLock(int fd) const
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    // Only contention is fatal; any other error falls through to the warning and the run goes on
    // unlocked.
    if (errno == EWOULDBLOCK || errno == EAGAIN)
        throw AppError(kDomain, 9, QStringLiteral("Another apply is writing into this folder."));
    Logger::shared().warn(QStringLiteral("apply: cannot lock %1 (%2); another apply into it at the same time "
                                         "is not kept out, and no earlier run's temporary files are removed")
                              .arg(m_path + u'/' + Applier::lockFileName(), errnoText(errno)));
    return false;
}

} // namespace tavik::applying

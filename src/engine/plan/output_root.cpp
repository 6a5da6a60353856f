#include "engine/plan/output_root.h"

#include "engine/plan/applier.h"
#include "engine/plan/apply_util.h"
#include "model/errors.h"
#include "store/app_database.h"
#include "util/logger.h"
#include "util/process_identity.h"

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

const char* const kOwnerName = ".tavik-apply.owner";
const QByteArray kOwnerMagic = "tavik apply owner 1\n";

// mkdir -p; 0 or the errno of the level that could not be made.
int createFolders(const QByteArray& path)
{
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path.at(i) != '/')
            continue;
        if (path.at(i - 1) == '/')
            continue;
        if (::mkdir(path.left(i).constData(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

QString cannotWriteText(const QString& folder, const QString& reason)
{
    return QStringLiteral("Tavik cannot write to %1: %2").arg(folder, reason);
}

[[noreturn]] void busy()
{
    throw AppError(kDomain, 9, QStringLiteral("Another apply is writing into this folder."));
}

// Whether `name` in `folder` is, links not followed, the file open as `fd`.
bool nameLeadsTo(int folder, const char* name, int fd)
{
    struct stat atName, held;
    return ::fstatat(folder, name, &atName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0
        && atName.st_dev == held.st_dev && atName.st_ino == held.st_ino;
}

} // namespace

UniqueFd openOutputFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int made = createFolders(native);
    UniqueFd fd(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        const int err = made != 0 ? made : errno;
        throw AppError(kDomain, 2, QStringLiteral("Tavik cannot create %1: %2").arg(path, errnoText(err)));
    }
    if (::faccessat(fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        throw AppError(kDomain, 2, cannotWriteText(path, errnoText(errno)));
    return fd;
}

OutputRoot::OutputRoot(QString path, AppDatabase& db)
    : m_path(std::move(path))
    , m_db(db)
    , m_token(newRunToken())
{
}

OutputRoot::~OutputRoot()
{
    // The entry goes with the run; one that another run has put in its place stays.
    if (m_root && m_owner && nameLeadsTo(m_root->fd(), kOwnerName, m_owner.get()))
        ::unlinkat(m_root->fd(), kOwnerName, 0);
}

void OutputRoot::open()
{
    UniqueFd fd = openOutputFolder(m_path);
    takeFileLock(fd.get());
    takeOwnerEntry(fd.get());
    m_root.emplace(FolderHandle::adopt(std::move(fd), QDir::cleanPath(m_path)));
}

void OutputRoot::checkPreparedUnder(qint64 generation) const
{
    if (generation != m_generation)
        throw AppError(kDomain, 10,
            QStringLiteral("the lock of %1 was removed after this copy was prepared, so another apply may have "
                           "written there since; the copy was not put in place")
                .arg(m_path));
}

void OutputRoot::takeFileLock(int folder)
{
    const auto cannotWrite
        = [&](const QString& reason) { throw AppError(kDomain, 2, cannotWriteText(m_path, reason)); };
    // Opened through the folder, never through a link put at its name, and without
    // blocking on a FIFO there.
    const QByteArray lockName = QFile::encodeName(Applier::lockFileName());
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd lock(::openat(folder, lockName.constData(), O_RDWR | O_CREAT | flags, 0666));
    // Another person's lock file, which this one may only read, locks as well.
    if (!lock && errno == EACCES)
        lock = UniqueFd(::openat(folder, lockName.constData(), O_RDONLY | flags));
    if (!lock)
        cannotWrite(errnoText(errno));
    struct stat st;
    if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode))
        cannotWrite(QStringLiteral("%1 there is not a regular file").arg(Applier::lockFileName()));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
        m_lock = std::move(lock);
        return;
    }
    if (errno == EWOULDBLOCK || errno == EAGAIN)
        busy();
    // The owner entry alone keeps other applies out here.
    Logger::shared().warn(QStringLiteral("apply: %1 cannot be locked (%2); the owner entry %3 keeps other "
                                         "applies out")
                              .arg(m_path + u'/' + Applier::lockFileName(), errnoText(errno),
                                  m_path + u'/' + QString::fromLatin1(kOwnerName)));
}

bool OutputRoot::createOwnerEntry(int folder)
{
    UniqueFd entry(::openat(folder, kOwnerName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!entry) {
        if (errno == EEXIST)
            return false;
        throw AppError(kDomain, 2,
            cannotWriteText(m_path, QStringLiteral("%1: %2").arg(QString::fromLatin1(kOwnerName), errnoText(errno))));
    }
    const QByteArray text = kOwnerMagic + ProcessIdentity::self().encode().toUtf8() + '\n' + m_token.toLatin1() + '\n';
    const auto undo = [&](int err) {
        ::unlinkat(folder, kOwnerName, 0);
        throw AppError(kDomain, 2,
            cannotWriteText(m_path, QStringLiteral("%1: %2").arg(QString::fromLatin1(kOwnerName), errnoText(err))));
    };
    if (::write(entry.get(), text.constData(), size_t(text.size())) != text.size())
        undo(errno ? errno : EIO);
    if (::fsync(entry.get()) != 0 || ::fsync(folder) != 0)
        undo(errno);
    m_owner = std::move(entry);
    return true;
}

void OutputRoot::takeOwnerEntry(int folder)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (createOwnerEntry(folder))
            return;
        UniqueFd held(::openat(folder, kOwnerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!held) {
            if (errno == ENOENT)
                continue; // its owner just removed it
            busy();
        }
        char buffer[1024];
        const ssize_t n = ::read(held.get(), buffer, sizeof buffer);
        const QByteArray text = n > 0 ? QByteArray(buffer, n) : QByteArray();
        ProcessIdentity owner;
        const bool known = text.startsWith(kOwnerMagic)
            && ProcessIdentity::decode(QString::fromUtf8(text.mid(kOwnerMagic.size()).split('\n').value(0)), owner);
        if (!known || !owner.provablyGone()) {
            Logger::shared().warn(QStringLiteral("apply: %1 is held by %2; it is removed only once that process "
                                                 "is known to be gone (remove it by hand when no apply runs there)")
                                      .arg(m_path + u'/' + QString::fromLatin1(kOwnerName),
                                          known ? owner.encode() : QStringLiteral("an unknown process")));
            busy();
        }
        if (!removeStaleEntry(folder, held.get()))
            busy();
    }
    busy();
}

bool OutputRoot::removeStaleEntry(int folder, int judged)
{
    // Moved aside first, so that only the very entry judged goes, not one another run made
    // meanwhile under the name.
    const QByteArray aside = QByteArray(kOwnerName) + '.' + m_token.toLatin1() + ".stale";
    if (::renameat(folder, kOwnerName, folder, aside.constData()) != 0)
        return errno == ENOENT;
    if (nameLeadsTo(folder, aside.constData(), judged)) {
        ::unlinkat(folder, aside.constData(), 0);
        return true;
    }
    // Another run's entry, taken in between: it goes back unless its name is taken again.
    ::renameat2(folder, aside.constData(), folder, kOwnerName, RENAME_NOREPLACE);
    return false;
}

void OutputRoot::recordRun(qint64 runID)
{
    m_db.recordApplyToken(runID, m_token, ProcessIdentity::self().encode()).waitForFinished();
    m_leftovers = std::make_unique<Leftovers>(m_db, m_token);
}

void OutputRoot::checkLocks()
{
    if (!m_root)
        return;
    const int folder = m_root->fd();
    const bool lockHeld
        = !m_lock || nameLeadsTo(folder, QFile::encodeName(Applier::lockFileName()).constData(), m_lock.get());
    const bool ownerHeld = m_owner && nameLeadsTo(folder, kOwnerName, m_owner.get());
    if (lockHeld && ownerHeld)
        return;
    // Removed while this run held it (a clean-up of dot files, a sync client): another run
    // may have taken the folder meanwhile, and holds it still when the lock cannot be
    // taken again.
    const QString what = m_path + u'/' + (lockHeld ? QString::fromLatin1(kOwnerName) : Applier::lockFileName());
    try {
        if (!lockHeld)
            takeFileLock(folder);
        if (!ownerHeld)
            takeOwnerEntry(folder);
    } catch (const AppError&) {
        throw AppError(kDomain, 10,
            QStringLiteral("%1 was removed while this apply ran and another apply holds the folder now; "
                           "this run stopped writing into %2")
                .arg(what, m_path));
    }
    ++m_generation;
    Logger::shared().warn(
        QStringLiteral("apply: %1 was removed while this apply ran; it is taken again, and copies prepared "
                       "before are not put in place")
            .arg(what));
}

FolderHandle OutputRoot::folderFor(const QString& dst)
{
    if (!m_root)
        open();
    checkLocks();
    const QString folder = folderPart(dst);
    FolderHandle handle = m_root->openBelow(folder.isEmpty() ? QStringList() : folder.split(u'/'));
    if (m_leftovers && !m_swept.contains(handle.path())) {
        m_swept.insert(handle.path());
        m_leftovers->sweep(handle);
    }
    return handle;
}

} // namespace tavik::applying

#include "engine/plan/scratch_store.h"

#include "engine/plan/apply_util.h"
#include "model/errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavik::applying {
namespace {

const QString kLockName = QStringLiteral("lock");
constexpr qint64 kYoungSeconds = 600;

// The names a scratch folder holds: its lock and SQLite's file with the companions it may
// leave beside it.
const QStringList kScratchNames = { kLockName, QStringLiteral("plan.db"), QStringLiteral("plan.db-journal"),
    QStringLiteral("plan.db-wal"), QStringLiteral("plan.db-shm") };

// Removes the scratch folders of processes that ended without removing theirs. One whose
// lock is held belongs to a live run, and so may one made in the last minutes (its maker
// may not have taken the lock yet); one holding any other name is left alone.
void removeAbandoned(const QString& parent)
{
    const QString prefix = ScratchStore::folderPattern().left(ScratchStore::folderPattern().indexOf(u'X'));
    const QFileInfoList folders
        = QDir(parent).entryInfoList({ prefix + u'*' }, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& info : folders) {
        QDir folder(info.filePath());
        const QStringList names
            = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        if (!names.contains(kLockName)
            || QFileInfo(folder.filePath(kLockName)).lastModified().secsTo(QDateTime::currentDateTime()) < kYoungSeconds
            || std::any_of(names.begin(), names.end(), [](const QString& n) { return !kScratchNames.contains(n); }))
            continue;
        const UniqueFd lock(
            ::open(QFile::encodeName(folder.filePath(kLockName)).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        for (const QString& name : names)
            folder.remove(name);
        QDir(parent).rmdir(info.fileName());
    }
}

} // namespace

ScratchStore::ScratchStore(const QString& parent)
{
    const QString folder = parent.isEmpty() ? QDir::tempPath() : parent;
    removeAbandoned(folder);
    m_dir = std::make_unique<QTemporaryDir>(folder + u'/' + folderPattern());
    if (!m_dir->isValid())
        throw AppError(kDomain, 10,
            QStringLiteral("Tavik cannot make a working folder in %1: %2").arg(folder, m_dir->errorString()));
    // Where the file system refuses flock(2), nobody else can take the lock either, and the
    // folder is never taken for abandoned.
    m_lock = UniqueFd(::open(QFile::encodeName(m_dir->filePath(kLockName)).constData(),
        O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (m_lock)
        ::flock(m_lock.get(), LOCK_EX | LOCK_NB);
    m_connection = std::make_unique<Connection>(Connection::open(m_dir->filePath(QStringLiteral("plan.db"))));
    // A small page cache: the tables spill to the file, and the process keeps only what
    // the current look-ups touch.
    m_connection->execute(QStringLiteral("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; "
                                         "PRAGMA temp_store = FILE; PRAGMA cache_size = -16384"));
}

} // namespace tavik::applying

#include "engine/plan/apply_temporaries.h"

#include "engine/ingest/long_path.h"
#include "engine/plan/applier.h"
#include "engine/plan/apply_util.h"
#include "engine/plan/library_paths.h"
#include "store/app_database.h"
#include "util/logger.h"
#include "util/process_identity.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavik::applying {
namespace {

// All of `size` bytes, or false.
bool readFully(int fd, char* data, qint64 size)
{
    for (qint64 done = 0; done < size;) {
        const ssize_t n = ::read(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Whether the open file `copy` holds all or the beginning of the regular file at `source`.
bool beginsFile(int copy, qint64 copySize, const QString& source)
{
    const UniqueFd in = LongPath::open(native(source), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || qint64(st.st_size) < copySize)
        return false;
    if (::lseek(copy, 0, SEEK_SET) != 0)
        return false;
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    std::vector<char> a(size_t(1) << 20), b(a.size());
    for (qint64 left = copySize; left > 0;) {
        const qint64 n = std::min<qint64>(left, qint64(a.size()));
        if (!readFully(copy, a.data(), n) || !readFully(in.get(), b.data(), n)
            || std::memcmp(a.data(), b.data(), size_t(n)) != 0)
            return false;
        left -= n;
    }
    return true;
}

QStringList namesIn(const FolderHandle& folder)
{
    QStringList names;
    const int copy = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return names;
    }
    while (const dirent* e = ::readdir(dir))
        names.append(QFile::decodeName(e->d_name));
    ::closedir(dir);
    return names;
}

} // namespace

QString newRunToken()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QChar(u'0'));
}

void removeOwnTemporaries(const FolderHandle& folder, const QString& name, qint64 fileID, const QString& runToken)
{
    const QString partial = Applier::partialPath(name, fileID, runToken);
    for (const QString& temp :
        { partial, Applier::rotationTempPath(partial), Applier::sidecarTempPath(name, fileID, runToken) })
        folder.removeQuietly(temp);
}

Leftovers::Leftovers(AppDatabase& db, QString ownToken)
    : m_db(db)
    , m_own(std::move(ownToken))
{
    loadTokens();
}

void Leftovers::loadTokens()
{
    m_tokens.clear();
    for (const AppDatabase::ApplyToken& t : m_db.applyTokens().result()) {
        if (t.token == m_own)
            continue;
        ProcessIdentity owner;
        m_tokens.insert(t.token, t.ended || (ProcessIdentity::decode(t.owner, owner) && owner.provablyGone()));
    }
}

void Leftovers::keep(const FolderHandle& folder, const QString& name, const QString& why)
{
    if (!m_named.insert(folder.pathOf(name)).second)
        return;
    Logger::shared().warn(QStringLiteral("apply: %1 stays: %2").arg(folder.pathOf(name), why));
}

void Leftovers::sweep(const FolderHandle& folder)
{
    // The temporaries of any run: a copy's "<name>.<file id>.<run token>.partial", the
    // turned copy beside one ("... .partial.upright.partial"), a sidecar's
    // "<name>.json.<id>.<token>.partial".
    static const QRegularExpression parts(
        QStringLiteral("^(.+)\\.([0-9]+)\\.([0-9a-f]{16})\\.partial(\\.upright\\.partial)?$"));
    bool reloaded = false;
    for (const QString& name : namesIn(folder)) {
        const auto match = parts.match(name);
        if (!match.hasMatch() || match.captured(3) == m_own || folder.kindOf(name) != FolderHandle::Kind::Regular)
            continue;
        const QString token = match.captured(3);
        // A run that started since this one read the tokens.
        if (!m_tokens.contains(token) && !reloaded) {
            loadTokens();
            reloaded = true;
        }
        if (const auto it = m_tokens.constFind(token); it != m_tokens.cend()) {
            if (*it)
                folder.removeQuietly(name);
            else
                keep(folder, name, QStringLiteral("the run that wrote it may still be running"));
            continue;
        }
        const bool turnedOrSidecar = !match.captured(4).isEmpty() || match.captured(1).endsWith(u".json");
        if (turnedOrSidecar) {
            keep(folder, name, QStringLiteral("no run of this library recorded writing it"));
            continue;
        }
        removeCopyOf(folder, name, recordedSourcesOf(m_db, match.captured(2).toLongLong()));
    }
}

void Leftovers::removeBeside(const FolderHandle& folder, const QString& name, qint64 fileID, const QStringList& sources)
{
    const QString oldPartial = name + QStringLiteral(".%1.partial").arg(fileID);
    for (const QString& copy : { oldPartial, name + QStringLiteral(".partial") }) {
        if (folder.kindOf(copy) == FolderHandle::Kind::Regular)
            removeCopyOf(folder, copy, sources);
    }
    for (const QString& other : { Applier::rotationTempPath(oldPartial), Applier::rotationTempPath(name),
             name + QStringLiteral(".json.%1.partial").arg(fileID), name + QStringLiteral(".json.partial") }) {
        if (folder.kindOf(other) != FolderHandle::Kind::Absent)
            keep(folder, other, QStringLiteral("no run of this library recorded writing it"));
    }
}

void Leftovers::removeCopyOf(const FolderHandle& folder, const QString& name, const QStringList& sources)
{
    const UniqueFd copy = folder.openRegular(name);
    struct stat st;
    if (copy && ::fstat(copy.get(), &st) == 0) {
        for (const QString& source : sources) {
            if (beginsFile(copy.get(), qint64(st.st_size), source)) {
                // Only the very file judged goes.
                if (identityAt(folder, name) == identityOf(copy.get()))
                    folder.removeQuietly(name);
                return;
            }
        }
    }
    keep(folder, name,
        QStringLiteral("no run of this library recorded writing it, and it is not a copy of the file it names"));
}

} // namespace tavik::applying

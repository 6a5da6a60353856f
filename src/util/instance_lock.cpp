#include "util/instance_lock.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik {
namespace {

QString systemError(const char* what)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

InstanceLock::InstanceLock(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + fileName());
    // A lock file removed and made again between the open and the lock would be a second
    // file with a lock of its own: the lock counts only on the file the name still leads to.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Close-on-exec: a program this one starts must not inherit the lock and keep it
        // past this process.
        UniqueFd fd(::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            m_error = systemError("cannot open the lock file");
            return;
        }
        int locked = 0;
        do
            locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            if (errno == EWOULDBLOCK) {
                m_state = State::HeldElsewhere;
                return;
            }
            m_error = systemError("cannot lock the lock file");
            return;
        }
        struct stat held { };
        struct stat named { };
        if (::fstat(fd.get(), &held) == 0 && ::lstat(path.constData(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino) {
            m_fd = std::move(fd);
            m_state = State::Held;
            return;
        }
    }
    m_error = QStringLiteral("the lock file keeps being replaced");
}

} // namespace tavik

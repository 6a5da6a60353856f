#include "util/logger.h"

#include <QByteArray>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace tavik {
namespace {

// The log sits in a world-writable folder: refuse links, other users' files and
// anything that is not a regular file, so nobody can make us write or truncate there.
int openOwnedRegular(const QByteArray& path, int extraFlags)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | extraFlags, 0600);
    if (fd < 0)
        return -1;
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

QByteArray Logger::escaped(const QString& message)
{
    const QByteArray utf8 = message.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char ch : utf8) {
        const auto byte = static_cast<unsigned char>(ch);
        // Bytes of multi-byte characters are all 0x80 and above: only ASCII is looked at.
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += ch;
        }
    }
    return out;
}

Logger& Logger::shared()
{
    static Logger instance([] {
        const QByteArray env = qgetenv("TAVIK_LOG_FILE");
        return env.isEmpty() ? QStringLiteral("/tmp/tavik.log") : QString::fromLocal8Bit(env);
    }());
    return instance;
}

Logger::Logger(const QString& path)
    : m_path(path)
{
    ::openlog("Tavik", LOG_PID, LOG_USER);

    const int fd = openOwnedRegular(m_path.toLocal8Bit(), O_CREAT);
    if (fd >= 0) {
        m_fileEnabled = ::ftruncate(fd, 0) == 0;
        ::close(fd);
    }
    if (!m_fileEnabled)
        ::syslog(LOG_WARNING, "%s", "log file refused; logging to the system log only");
}

QByteArray Logger::formatLine(qint64 epochSeconds, const char* level, const QString& message)
{
    const std::time_t t = static_cast<std::time_t>(epochSeconds);
    std::tm tm {};
    ::gmtime_r(&t, &tm);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S +0000] ", &tm);
    QByteArray line(stamp);
    line += level;
    line += ' ';
    line += escaped(message);
    line += '\n';
    return line;
}

void Logger::write(int priority, const char* level, const QString& message)
{
    // A name may hold a line feed or a NUL: escaped, it can neither start a line of its
    // own nor cut the message short.
    ::syslog(priority, "%s", escaped(message).constData());
    if (!m_fileEnabled)
        return;
    // Opened per line without O_CREAT: a removed log stays removed. O_APPEND and a
    // single write keep concurrent lines whole.
    const int fd = openOwnedRegular(m_path.toLocal8Bit(), O_APPEND);
    if (fd < 0)
        return;
    const QByteArray line = formatLine(std::time(nullptr), level, message);
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + done, static_cast<size_t>(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
}

void Logger::info(const QString& message)
{
    write(LOG_INFO, "INFO ", message);
}
void Logger::warn(const QString& message)
{
    write(LOG_ERR, "WARN ", message);
}
void Logger::error(const QString& message)
{
    write(LOG_ERR, "ERROR", message);
}

} // namespace tavik

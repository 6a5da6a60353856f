#include "util/process_identity.h"

#include <QFile>
#include <QStringList>
#include <climits>
#include <unistd.h>

namespace tavik {
namespace {

QByteArray readSmall(const char* path)
{
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(4096);
}

QString hostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return QStringLiteral("-");
    const QString text = QString::fromLocal8Bit(name).simplified().replace(u' ', u'_');
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QString currentPidNamespace()
{
    char target[256] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", target, sizeof target - 1);
    return n > 0 ? QString::fromLatin1(target, n) : QStringLiteral("-");
}

// The fields of /proc/<pid>/stat after the command name, from the third (the state) on.
// The name in parentheses may hold spaces and parentheses of its own.
QList<QByteArray> statFields(qint64 pid)
{
    const QByteArray stat = readSmall(QByteArray("/proc/" + QByteArray::number(pid) + "/stat").constData());
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    return stat.mid(close + 1).simplified().split(' ');
}

char stateOf(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return fields.isEmpty() || fields.first().isEmpty() ? '?' : fields.first().at(0);
}

} // namespace

qint64 ProcessIdentity::startTicksOf(qint64 pid)
{
    // The start time is the 22nd field.
    const QList<QByteArray> fields = statFields(pid);
    if (fields.size() < 20)
        return -1;
    bool ok = false;
    const qint64 ticks = fields.at(19).toLongLong(&ok);
    return ok ? ticks : -1;
}

ProcessIdentity ProcessIdentity::self()
{
    static const ProcessIdentity me = [] {
        ProcessIdentity p;
        p.host = hostName();
        p.boot = QString::fromLatin1(readSmall("/proc/sys/kernel/random/boot_id").trimmed());
        if (p.boot.isEmpty())
            p.boot = QStringLiteral("-");
        p.pidNamespace = currentPidNamespace();
        p.pid = ::getpid();
        p.startTicks = startTicksOf(p.pid);
        return p;
    }();
    ProcessIdentity p = me;
    // A child forked since is another process.
    if (p.pid != ::getpid()) {
        p.pid = ::getpid();
        p.startTicks = startTicksOf(p.pid);
    }
    return p;
}

bool ProcessIdentity::provablyGone() const
{
    const ProcessIdentity me = self();
    if (host != me.host || pidNamespace != me.pidNamespace || me.boot == u"-" || pidNamespace == u"-")
        return false;
    if (boot != me.boot)
        return true;
    if (pid == me.pid)
        return startTicks != me.startTicks;
    // A process that ended but is not yet reaped keeps its id and start time, and runs no more.
    return startTicksOf(pid) != startTicks || stateOf(pid) == 'Z';
}

QString ProcessIdentity::encode() const
{
    return QStringLiteral("%1 %2 %3 %4 %5").arg(host, boot, pidNamespace).arg(pid).arg(startTicks);
}

bool ProcessIdentity::decode(const QString& text, ProcessIdentity& out)
{
    const QStringList parts = text.trimmed().split(u' ');
    if (parts.size() != 5)
        return false;
    bool pidOk = false, startOk = false;
    ProcessIdentity p { parts[0], parts[1], parts[2], parts[3].toLongLong(&pidOk), parts[4].toLongLong(&startOk) };
    if (!pidOk || !startOk || p.pid <= 0)
        return false;
    out = p;
    return true;
}

} // namespace tavik

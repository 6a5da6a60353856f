// One window per library, with the real binary: a second start raises the first and ends,
// a read-only mode runs beside it, and a first start killed outright keeps nobody out.
#include "ui/entry/window_guard.h"
#include "util/instance_lock.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace tavik {
namespace {

QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A dbus-daemon of the test's own (no service folders, so no call starts a real service).
class Library {
public:
    Library()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--config-file=" TAVIK_SOURCE_DIR "/tests/support/private_session_bus.conf"),
                QStringLiteral("--nofork"), QStringLiteral("--print-address") });
        if (m_daemon.waitForStarted(10000) && m_daemon.waitForReadyRead(10000))
            address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QDir(home.path()).mkpath(QStringLiteral("data/Tavik"));
    }
    ~Library()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("window-guard-test"));
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }

    // The window of the library in folders of its own, on the test's bus and no display.
    void start(QProcess& process, const QString& log, const QStringList& args = {}, const QString& bus = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID" })
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.isEmpty() ? address : bus);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("HF_HOME"), home.filePath(QStringLiteral("hf")));
        env.insert(QStringLiteral("HF_HUB_OFFLINE"), QStringLiteral("1"));
        env.insert(QStringLiteral("TAVIK_LOG_FILE"), home.filePath(log));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TAVIK_BINARY_DIR "/tavik"), args);
        EXPECT_TRUE(process.waitForStarted(30000));
    }

    // Waits until a window of the library answers on the bus.
    bool answering()
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("window-guard-test"));
        const QString name = WindowGuard::serviceName(home.filePath(QStringLiteral("data/Tavik")));
        for (QDeadlineTimer deadline(60000); !deadline.hasExpired(); QThread::msleep(50))
            if (bus.interface() && bus.interface()->isServiceRegistered(name).value())
                return true;
        return false;
    }

    QTemporaryDir home;
    QString address;

private:
    QProcess m_daemon;
};

TEST(WindowGuard, ASecondStartRaisesTheFirstAndEnds)
{
    Library library;
    ASSERT_FALSE(library.address.isEmpty()) << "dbus-daemon did not start";
    QProcess first;
    library.start(first, QStringLiteral("first.log"));
    ASSERT_TRUE(library.answering()) << readFile(library.home.filePath(QStringLiteral("first.log"))).toStdString();

    QProcess second;
    library.start(second, QStringLiteral("second.log"));
    ASSERT_TRUE(second.waitForFinished(30000)) << "the second start kept running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(second.readAllStandardOutput()), QStringLiteral("Tavik is already open.\n"));
    // It wrote nothing: not even a log of its own, which would have emptied the first's.
    EXPECT_FALSE(QFile::exists(library.home.filePath(QStringLiteral("second.log"))));
    const QString firstLog = readFile(library.home.filePath(QStringLiteral("first.log")));
    EXPECT_TRUE(firstLog.contains(QStringLiteral("another start of this library: raising the window")))
        << firstLog.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    // A mode that only reads runs beside the window.
    QProcess icons;
    library.start(icons, QStringLiteral("icons.log"),
        { QStringLiteral("--render-icon"), library.home.filePath(QStringLiteral("icons")) });
    ASSERT_TRUE(icons.waitForFinished(60000));
    EXPECT_EQ(icons.exitCode(), 0) << icons.readAllStandardError().toStdString();

    // The first dies without a word: the next start is the library's window.
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(10000));
    QProcess next;
    library.start(next, QStringLiteral("next.log"));
    ASSERT_TRUE(library.answering());
    EXPECT_EQ(next.state(), QProcess::Running);

    // A start that cannot reach it (no bus) still ends its own way: it says so in a window
    // of its own, never opening the library beside the running one.
    QProcess unreachable;
    library.start(unreachable, QStringLiteral("unreachable.log"), {}, QStringLiteral("unix:path=/nonexistent/bus"));
    ASSERT_TRUE(unreachable.waitForReadyRead(30000));
    EXPECT_EQ(QString::fromUtf8(unreachable.readAllStandardOutput()), QStringLiteral("Tavik is already open.\n"));
    EXPECT_FALSE(unreachable.waitForFinished(1000)) << "the sentence was not shown";
    EXPECT_FALSE(QFile::exists(library.home.filePath(QStringLiteral("unreachable.log"))));
    unreachable.kill();
    unreachable.waitForFinished(10000);
    next.kill();
    next.waitForFinished(10000);
}

// The lock itself: one holder at a time, given back when the holder goes.
TEST(WindowGuard, TheLockHasOneHolderAtATime)
{
    QTemporaryDir folder;
    {
        InstanceLock held(folder.path());
        EXPECT_EQ(held.state(), InstanceLock::State::Held) << held.error().toStdString();
        InstanceLock again(folder.path());
        EXPECT_EQ(again.state(), InstanceLock::State::HeldElsewhere);
    }
    InstanceLock after(folder.path());
    EXPECT_EQ(after.state(), InstanceLock::State::Held);
    InstanceLock missing(folder.filePath(QStringLiteral("no/such/folder")));
    EXPECT_EQ(missing.state(), InstanceLock::State::Unavailable);
    EXPECT_FALSE(missing.error().isEmpty());
}

} // namespace
} // namespace tavik

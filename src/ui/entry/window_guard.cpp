#include "ui/entry/window_guard.h"

#include "util/logger.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QThread>
#include <QWindow>
#include <cstdio>

namespace tavik {
namespace {

constexpr auto kInterface = "org.freedesktop.Application";

void raise(QWindow* window)
{
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
}

} // namespace

void WindowActivation::Activate(const QVariantMap& platformData)
{
    // Wayland lets a window take the focus only with the token the launcher gave the
    // second start; Qt's request for it reads the token from here.
    const QString token = platformData.value(QStringLiteral("activation-token")).toString();
    if (!token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    Logger::shared().info(QStringLiteral("another start of this library: raising the window"));
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->objectName() == QLatin1String("mainWindow"))
            raise(window);
}

QString WindowGuard::serviceName(const QString& supportFolder)
{
    const QString canonical = QDir(supportFolder).canonicalPath();
    const QByteArray digest = QCryptographicHash::hash(
        QFile::encodeName(canonical.isEmpty() ? supportFolder : canonical), QCryptographicHash::Sha256);
    // A bus name element may not start with a digit.
    return QStringLiteral("org.tavik.Tavik.Library_") + QString::fromLatin1(digest.toHex().left(16));
}

WindowGuard::WindowGuard(const QString& supportFolder)
    : m_service(serviceName(supportFolder))
    , m_lock(supportFolder)
{
    if (m_lock.state() == InstanceLock::State::HeldElsewhere)
        return;
    if (m_lock.state() == InstanceLock::State::Unavailable)
        Logger::shared().warn(
            QStringLiteral("a second window of this library could not be ruled out: ") + m_lock.error());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    m_activation = std::make_unique<WindowActivation>();
    if (!bus.registerObject(objectPath(), m_activation.get(), QDBusConnection::ExportAllSlots)) {
        m_activation.reset();
        return;
    }
    // The bus gives the name to one process at a time: where the file system has no locks,
    // a window already answering under it is the library's window all the same.
    m_registered = bus.registerService(m_service);
    if (!m_registered) {
        m_answeredElsewhere = m_lock.state() == InstanceLock::State::Unavailable
            && bus.interface()->isServiceRegistered(m_service).value();
        if (!m_answeredElsewhere)
            Logger::shared().warn(QStringLiteral("the session bus refused the name ") + m_service);
    }
}

WindowGuard::~WindowGuard()
{
    if (!m_activation)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (m_registered)
        bus.unregisterService(m_service);
    bus.unregisterObject(objectPath());
}

bool WindowGuard::raiseRunning(const QString& service)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QVariantMap platformData;
    for (const auto& [key, variable] : { std::pair { "activation-token", "XDG_ACTIVATION_TOKEN" },
             std::pair { "desktop-startup-id", "DESKTOP_STARTUP_ID" } }) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            platformData.insert(QString::fromLatin1(key), value);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, objectPath(), QString::fromLatin1(kInterface), QStringLiteral("Activate"));
    call << platformData;
    // The window takes its name just after its lock: a start that came a moment later
    // waits for the name a little while.
    const QDeadlineTimer deadline(3000);
    for (;;) {
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
        const bool notYet = reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
            || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
        if (!notYet || deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
}

int WindowGuard::handOver()
{
    std::fputs(qPrintable(alreadyOpenSentence() + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
    if (raiseRunning(m_service))
        return 0;
    // The running window did not answer (no session bus, or it hangs): the person who
    // started this one is told in a window, since a desktop start has no terminal.
    QQmlApplicationEngine engine;
    engine.setInitialProperties({ { QStringLiteral("message"), alreadyOpenSentence() } });
    engine.load(QUrl(QStringLiteral("qrc:/Tavik/qml/root/AlreadyOpenWindow.qml")));
    if (!engine.rootObjects().isEmpty())
        QGuiApplication::exec();
    return 1;
}

} // namespace tavik

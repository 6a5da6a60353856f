/*
 * Sends desktop notifications through the freedesktop Notifications service on the session bus,
 * behind a sink the whole process shares and that can be swapped. current() holds the sink, a
 * DBusSink made on first use. setSink replaces it and sink() hands out a shared_ptr copy, both
 * under g_mutex, so a caller keeps its sink alive even if another is set meanwhile. The apply
 * messages build their text here and pass it to whichever sink is current.
 */
#include "util/notifications.h"

#include "util/logger.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QMutex>
#include <QVariantMap>

namespace tavik {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

class DBusSink final : public NotificationSink {
public:
    void requestAuthorization() override
    {
        // Desktop notifications need no permission; asking the service for its
        // capabilities just confirms one is there.
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            Logger::shared().info(QStringLiteral("notifications unavailable: no session bus"));
            return;
        }
        // asyncCall does not wait for a reply, so the caller never blocks on the bus.
        bus.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities")));
    }

    void post(const QString& title, const QString& subtitle, const QString& body) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            // Without a bus, the notification's text goes to the log instead.
            Logger::shared().info(QStringLiteral("notification not shown (no session bus): ") + subtitle + u' ' + body);
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
        const QVariantMap hints{{QStringLiteral("sound-name"), QStringLiteral("complete")}};
        // replaces_id 0: every notification is a new one and none replaces another.
        call << title << quint32(0) << QString() << subtitle << body << QStringList() << hints << qint32(-1);
        bus.asyncCall(call);
    }
};

QMutex g_mutex;
std::shared_ptr<NotificationSink>& current()
{
    static std::shared_ptr<NotificationSink> s = std::make_shared<DBusSink>();
    return s;
}

} // namespace

namespace Notifications {

void setSink(std::shared_ptr<NotificationSink> sink)
{
    QMutexLocker lock(&g_mutex);
    // A null sink restores the D-Bus one, so current() never holds null.
    current() = sink ? std::move(sink) : std::make_shared<DBusSink>();
}

std::shared_ptr<NotificationSink> sink()
{
    QMutexLocker lock(&g_mutex);
    return current();
}

QString applyDoneBody(const ApplyReport& r)
{
    return QStringLiteral("copied: %1  skipped: %2  rotated: %3  errors: %4")
        .arg(r.copied)
        .arg(r.skipped)
        .arg(r.rotated)
        .arg(r.errors);
}

void requestAuthorization() { sink()->requestAuthorization(); }

void postApplyDone(const ApplyReport& report)
{
    sink()->post(QStringLiteral("Tavik"), QStringLiteral("Apply finished"), applyDoneBody(report));
}

void postApplyStopped(const ApplyReport& report, qint64 planned)
{
    // For 40 of 100 files this reads "stopped after 40 of 100 files  copied: …", followed by the
    // same counts as a finished apply.
    sink()->post(QStringLiteral("Tavik"), QStringLiteral("Apply stopped"),
        QStringLiteral("stopped after %1 of %2 files  ").arg(report.total).arg(planned) + applyDoneBody(report));
}

} // namespace Notifications
} // namespace tavik

#include "ui/services/portal_folder_dialog.h"

#include "util/logger.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QWindow>

namespace tavik {

namespace {

const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// The portal starts the request object when it receives the call; a caller that is slow
// to be started by the bus still answers well within this.
constexpr int kCallTimeoutMs = 10000;

QStringList urisOf(const QVariantMap& results)
{
    const QVariant uris = results.value(QStringLiteral("uris"));
    if (uris.canConvert<QDBusArgument>())
        return qdbus_cast<QStringList>(uris.value<QDBusArgument>());
    return uris.toStringList();
}

} // namespace

PortalFolderDialog::PortalFolderDialog(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
}

bool PortalFolderDialog::available() const
{
    if (!m_bus.isConnected() || !m_bus.interface())
        return false;
    if (m_bus.interface()->isServiceRegistered(service).value())
        return true;
    return m_bus.interface()->activatableServiceNames().value().contains(service);
}

QVariantMap PortalFolderDialog::options(const Request& request, const QString& token)
{
    // The portal has no option for making folders: the desktops' folder dialogs offer it
    // in directory mode, so the destination choosers need nothing more here.
    QVariantMap options {
        { QStringLiteral("handle_token"), token },
        { QStringLiteral("modal"), true },
        { QStringLiteral("multiple"), false },
        { QStringLiteral("directory"), true },
    };
    if (!request.acceptLabel.isEmpty())
        options.insert(QStringLiteral("accept_label"), request.acceptLabel);
    // A byte string in the file system's encoding, ending in a NUL.
    if (!request.startFolder.isEmpty())
        options.insert(QStringLiteral("current_folder"), QFile::encodeName(request.startFolder) + '\0');
    return options;
}

QString PortalFolderDialog::requestPath(const QString& uniqueName, const QString& token)
{
    QString sender = uniqueName.startsWith(QLatin1Char(':')) ? uniqueName.mid(1) : uniqueName;
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return objectPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

QString PortalFolderDialog::focusedWindowId()
{
    const QWindow* window = QGuiApplication::focusWindow();
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    return QStringLiteral("x11:") + QString::number(window->winId(), 16);
}

void PortalFolderDialog::open(const Request& request, Done done)
{
    close();
    m_done = std::move(done);
    const QString token = QStringLiteral("tavik%1").arg(QRandomGenerator::global()->generate());
    // Listen before calling: the portal may answer before its reply to the call arrives.
    listen(requestPath(m_bus.baseService(), token));

    QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, kFileChooser, QStringLiteral("OpenFile"));
    call << request.parentWindow << request.title << options(request, token);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    const QString expected = m_handle;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, expected] {
        watcher->deleteLater();
        if (m_handle != expected)
            return; // closed or replaced meanwhile
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            Logger::shared().info(
                QStringLiteral("no folder dialog from the desktop portal: ") + reply.error().message());
            finish(Outcome::Unavailable);
            return;
        }
        // Portals before version 0.9 pick the request path themselves.
        if (const QString handle = reply.value().path(); handle != m_handle)
            listen(handle);
    });
}

void PortalFolderDialog::listen(const QString& handle)
{
    if (!m_handle.isEmpty())
        m_bus.disconnect(
            service, m_handle, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    m_handle = handle;
    if (!m_handle.isEmpty())
        m_bus.connect(
            service, m_handle, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
}

void PortalFolderDialog::close()
{
    if (m_handle.isEmpty())
        return;
    m_bus.asyncCall(QDBusMessage::createMethodCall(service, m_handle, kRequest, QStringLiteral("Close")));
    listen({});
    m_done = nullptr;
}

void PortalFolderDialog::onResponse(uint response, const QVariantMap& results)
{
    // 0: chosen, 1: cancelled by the user, 2: ended otherwise.
    const QStringList uris = urisOf(results);
    if (response != 0 || uris.isEmpty()) {
        if (response == 2)
            Logger::shared().warn(QStringLiteral("the desktop's folder dialog ended without an answer"));
        finish(Outcome::Cancelled);
        return;
    }
    finish(Outcome::Chosen, QUrl(uris.first()));
}

void PortalFolderDialog::finish(Outcome outcome, const QUrl& url)
{
    listen({});
    Done done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done(outcome, url);
}

} // namespace tavik

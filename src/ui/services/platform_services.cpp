/*
 * Answers the views' desktop questions through one process-wide instance: whether URLs or drags
 * name existing local folders, opening a folder, revealing a file, and quitting. Every open goes
 * through open(), which uses the injected opener when one is set and QDesktopServices otherwise. A
 * failed open is logged and reported through WindowNotice. revealFile asks the file manager over
 * the session bus asynchronously and falls back to opening the parent folder.
 */
#include "ui/services/platform_services.h"

#include "ui/services/window_notice.h"
#include "util/logger.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace tavik {

PlatformServices& PlatformServices::shared()
{
    // The instance is created on first use and never deleted, so the returned reference stays
    // valid until the process ends.
    static PlatformServices* services = new PlatformServices;
    return *services;
}

bool PlatformServices::isExistingFolder(const QUrl& url)
{
    if (!url.isLocalFile() || !url.host().isEmpty())
        return false;
    return isExistingFolderPath(url.toLocalFile());
}

bool PlatformServices::refusesDrag(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            return !isExistingFolder(url);
    return false;
}

bool PlatformServices::isExistingFolderPath(const QString& path)
{
    // QFileInfo follows links, so a link to a folder is a folder here.
    return path.startsWith(u'/') && QFileInfo(path).isDir();
}

void PlatformServices::quit()
{
    // The flag is set before QCoreApplication::quit, so quitRequested() is already true when the
    // event loop ends.
    m_quitRequested = true;
    Logger::shared().info(QStringLiteral("quit requested"));
    QCoreApplication::quit();
}

void PlatformServices::setUrlOpener(std::function<bool(const QUrl&)> opener)
{
    m_opener = std::move(opener);
}

bool PlatformServices::open(const QUrl& url)
{
    if (m_opener)
        return m_opener(url);
    return QDesktopServices::openUrl(url);
}

void PlatformServices::openFolder(const QString& path)
{
    if (!open(QUrl::fromLocalFile(path))) {
        Logger::shared().warn(QStringLiteral("could not open folder: ") + path);
        WindowNotice::shared().cannotOpen(path);
    }
}

void PlatformServices::revealFile(const QString& path)
{
    const QString parent = QFileInfo(path).absolutePath();
    // path and parent are captured by value because this may run later from the reply handler. It
    // always emits revealed(path, false), even when opening the parent also failed.
    auto fallback = [this, path, parent] {
        if (!open(QUrl::fromLocalFile(parent))) {
            Logger::shared().warn(QStringLiteral("could not reveal file: ") + path);
            WindowNotice::shared().cannotOpen(path);
        }
        Q_EMIT revealed(path, false);
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup identifier, which is sent empty.
    call << QStringList { QUrl::fromLocalFile(path).toString() } << QString();
    // The call is asynchronous with a 5000 ms timeout. A timeout or a missing service arrives as
    // an error in the handler below and triggers the fallback. The watcher is parented to this
    // object.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, path, fallback] {
        // deleteLater, not delete, because this runs inside the watcher's own finished signal.
        watcher->deleteLater();
        if (watcher->isError())
            fallback();
        else
            Q_EMIT revealed(path, true);
    });
}

} // namespace tavik

/*
 * Holds the one notice shown over the main window, as a message and an optional path, and emits
 * changed only when either of them actually differs.
 */
#include "ui/services/window_notice.h"

namespace tavik {

WindowNotice& WindowNotice::shared()
{
    static WindowNotice* notice = new WindowNotice;
    return *notice;
}

void WindowNotice::show(const QString& message, const QString& path)
{
    // Showing the same message and path again emits nothing.
    if (message == m_message && path == m_path)
        return;
    m_message = message;
    m_path = path;
    Q_EMIT changed();
}

QString WindowNotice::cannotOpenMessage()
{
    return QStringLiteral("No program on this desktop could open it. Its path, to open it yourself:");
}

void WindowNotice::cannotOpen(const QString& path)
{
    show(cannotOpenMessage(), path);
}

void WindowNotice::notAFolder(const QString& path)
{
    show(notAFolderMessage(), path);
}

void WindowNotice::dismiss()
{
    // An empty message makes shown() false.
    show({}, {});
}

} // namespace tavik

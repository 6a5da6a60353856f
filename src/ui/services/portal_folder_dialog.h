#pragma once

// The desktop's own folder dialog through the XDG desktop portal: FileChooser.OpenFile
// with `directory` set, answered by the Response signal on the request object it returns.
// Used where a portal answers on the session bus; the caller falls back to its own dialog
// when none does.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>

namespace tavik {

class PortalFolderDialog : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString title;
        QString acceptLabel; // empty: the desktop's own
        QString parentWindow; // "x11:<id>", or empty
        QString startFolder; // where the dialog opens; empty: the desktop's choice
    };
    enum class Outcome { Chosen, Cancelled, Unavailable };
    using Done = std::function<void(Outcome, const QUrl&)>;

    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");

    explicit PortalFolderDialog(QDBusConnection bus, QObject* parent = nullptr);

    // True when the portal's name has an owner on the bus or the bus can start it.
    bool available() const;
    // Shows the dialog; `done` runs once, later, on this thread: Chosen with the folder,
    // Cancelled, or Unavailable when the portal refused or did not answer the call.
    void open(const Request& request, Done done);
    // Closes the dialog now showing, if any; its `done` is not called.
    void close();

    // The OpenFile options for a request with the given handle token.
    static QVariantMap options(const Request& request, const QString& token);
    // The request object the portal makes for a caller's unique name and token.
    static QString requestPath(const QString& uniqueName, const QString& token);
    // The parent window identifier of the focused window, as the portal expects it.
    static QString focusedWindowId();

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results);

private:
    void listen(const QString& handle);
    void finish(Outcome outcome, const QUrl& url = {});

    QDBusConnection m_bus;
    QString m_handle;
    Done m_done;
};

} // namespace tavik

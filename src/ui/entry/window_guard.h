#pragma once

// One running window per library. The first start holds the library's instance lock and
// answers on the session bus under a name of its library; a later start finds the lock
// held, asks that window to come to the front and ends, saying "Tavik is already open.".

#include "util/instance_lock.h"

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <memory>

namespace tavik {

// What the running window answers on the bus: the Activate call of the desktop's
// application interface.
class WindowActivation : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    using QObject::QObject;

public Q_SLOTS:
    // Brings the main window to the front, with the launcher's activation token when the
    // caller passed one.
    void Activate(const QVariantMap& platformData);
};

class WindowGuard {
public:
    // Takes the lock of the library whose support folder this is, and when it holds it,
    // answers on the session bus (when there is one).
    explicit WindowGuard(const QString& supportFolder);
    ~WindowGuard();
    WindowGuard(const WindowGuard&) = delete;
    WindowGuard& operator=(const WindowGuard&) = delete;

    // False when another process holds the library's window.
    bool isFirst() const { return m_lock.state() != InstanceLock::State::HeldElsewhere && !m_answeredElsewhere; }
    // For a later start: prints the sentence, raises the running window and returns 0; when
    // that window cannot be reached, shows the sentence in a window of its own until closed
    // and returns 1.
    int handOver();

    static QString alreadyOpenSentence() { return QStringLiteral("Tavik is already open."); }
    // The bus name of the library's window: one per support folder, so windows of other
    // libraries on the same desktop do not answer for each other.
    static QString serviceName(const QString& supportFolder);
    static QString objectPath() { return QStringLiteral("/org/tavik/Tavik"); }
    // Asks the window answering under `service` to come to the front; false when nothing
    // answered within a few seconds.
    static bool raiseRunning(const QString& service);

private:
    QString m_service;
    InstanceLock m_lock;
    std::unique_ptr<WindowActivation> m_activation;
    bool m_registered = false;
    bool m_answeredElsewhere = false;
};

} // namespace tavik

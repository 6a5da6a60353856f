#pragma once

// The one way the views ask the user for a folder. A request goes to the desktop's own
// folder dialog through the portal when one answers on the session bus, else to the
// dialog that the windows host (it watches `requested`), or, when a test has set a
// responder, is answered at once without any dialog. Only a confirmed choice of an
// existing folder reaches the caller.

#include <QDBusConnection>
#include <QJSValue>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace tavik {

class PortalFolderDialog;
class Preferences;

class FolderChooser : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool pending READ pending NOTIFY pendingChanged)
    Q_PROPERTY(QString acceptLabel READ acceptLabel NOTIFY pendingChanged)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY pendingChanged)

public:
    // What the folder is for. Each purpose opens at the folder last chosen for it, also in
    // an earlier run (kept in the preferences), so a destination chooser never starts
    // inside the photos just scanned.
    enum Purpose { Source, Destination };
    Q_ENUM(Purpose)

    // Why a folder may not be chosen, one sentence, or nothing when it may.
    using Check = std::function<std::optional<QString>(const QString& folder)>;
    struct Options {
        QString acceptLabel; // empty: the dialog's own
        bool canCreate = false;
        Purpose purpose = Source;
        // Asked before a folder is answered, and before a typed one is made; our own dialog
        // shows the reason and stays open. The caller checks a portal's answer itself.
        Check check = {};
    };
    using Responder = std::function<std::optional<QUrl>(const Options&)>;

    FolderChooser();
    ~FolderChooser() override;

    static FolderChooser& shared();
    // The window title of every folder dialog (no chooser sets one of its own).
    static QString title() { return QStringLiteral("Choose a folder"); }

    // Asks for a folder; `onChosen` runs on the GUI thread only when the user confirms.
    // A request made while another is open replaces it (the earlier one is cancelled).
    void choose(Options options, std::function<void(const QUrl&)> onChosen);
    // From QML: `onChosen(url)`.
    Q_INVOKABLE void choose(const QString& acceptLabel, bool canCreate, const QJSValue& onChosen);
    Q_INVOKABLE void choose(const QString& acceptLabel, bool canCreate, int purpose, const QJSValue& onChosen);

    // The dialog's side. `answer` takes only an existing local folder; anything else (a
    // file, a path that is gone) ends the request as a cancel.
    bool pending() const { return bool(m_onChosen); }
    QString acceptLabel() const { return m_options.acceptLabel; }
    bool canCreate() const { return m_options.canCreate; }
    // The pending request's check of `folder`; nothing without one.
    std::optional<QString> checkChoice(const QString& folder) const;
    Q_INVOKABLE void answer(const QUrl& folder);
    Q_INVOKABLE void cancel();

    // Where the dialog for the pending request opens: the folder last chosen for its
    // purpose while it still exists, else empty (the dialog's own default).
    QString startFolder() const;
    // Forgets every chosen folder, also the stored ones (tests).
    void forgetChosen();

    // The bus where the desktop portal is looked for (the session bus by default), or no
    // portal at all (`enabled` false): every request then goes to our own dialog.
    void setPortalBus(const QDBusConnection& bus);
    void setPortalEnabled(bool enabled) { m_portalEnabled = enabled; }

    // Tests: answer every request at once (nullopt = cancel). An empty function restores
    // the dialog.
    void setResponder(Responder responder) { m_responder = std::move(responder); }
    int requestCount() const { return m_requests; }

Q_SIGNALS:
    // Our own dialog is wanted for the pending request.
    void requested();
    void pendingChanged();

private:
    bool openPortal();
    PortalFolderDialog& portal();
    Preferences& preferences() const;
    QString lastChosen(Purpose purpose) const;
    void setLastChosen(Purpose purpose, const QString& folder);

    Options m_options;
    std::function<void(const QUrl&)> m_onChosen;
    Responder m_responder;
    std::unique_ptr<PortalFolderDialog> m_portal;
    bool m_portalEnabled = true;
    mutable std::unique_ptr<Preferences> m_preferences;
    int m_requests = 0;
};

} // namespace tavik

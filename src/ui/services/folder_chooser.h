#pragma once

// The one way the views ask the user for a folder. A request goes to the dialog that
// the windows host (it watches `requested`), or, when a test has set a responder, is
// answered at once without any dialog. Only a confirmed choice reaches the caller.

#include <QJSValue>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace tavik {

class FolderChooser : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool pending READ pending NOTIFY pendingChanged)
    Q_PROPERTY(QString acceptLabel READ acceptLabel NOTIFY pendingChanged)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY pendingChanged)

public:
    struct Options {
        QString acceptLabel; // empty: the dialog's own
        bool canCreate = false;
    };
    using Responder = std::function<std::optional<QUrl>(const Options&)>;

    static FolderChooser& shared();

    // Asks for a folder; `onChosen` runs on the GUI thread only when the user confirms.
    // A request made while another is open replaces it (the earlier one is cancelled).
    void choose(Options options, std::function<void(const QUrl&)> onChosen);
    // From QML: `onChosen(url)`.
    Q_INVOKABLE void choose(const QString& acceptLabel, bool canCreate, const QJSValue& onChosen);

    // The dialog's side.
    bool pending() const { return bool(m_onChosen); }
    QString acceptLabel() const { return m_options.acceptLabel; }
    bool canCreate() const { return m_options.canCreate; }
    Q_INVOKABLE void answer(const QUrl& folder);
    Q_INVOKABLE void cancel();

    // Tests: answer every request at once (nullopt = cancel). An empty function restores
    // the dialog.
    void setResponder(Responder responder) { m_responder = std::move(responder); }
    int requestCount() const { return m_requests; }

Q_SIGNALS:
    void requested();
    void pendingChanged();

private:
    Options m_options;
    std::function<void(const QUrl&)> m_onChosen;
    Responder m_responder;
    int m_requests = 0;
};

} // namespace tavik

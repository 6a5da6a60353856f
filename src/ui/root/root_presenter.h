#pragma once

// The rules of the main window's root view: which screen fills the window, what a drop
// or a chosen folder starts, what each menu command does, and the start-fresh
// confirmation. The QML root view only lays out what this object says.

#include "app/state/app_state.h"
#include "ui/services/platform_services.h"
#include "ui/services/window_notice.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

namespace tavik {

class RootPresenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavik::AppState* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(Screen screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(bool confirmStartFresh READ confirmStartFresh WRITE setConfirmStartFresh NOTIFY confirmStartFreshChanged)

public:
    enum class Screen { Onboarding, Hub, Pipeline };
    Q_ENUM(Screen)

    explicit RootPresenter(QObject* parent = nullptr);

    AppState* app() const { return m_app; }
    void setApp(AppState* app);
    Screen screen() const { return m_screen; }
    bool confirmStartFresh() const { return m_confirmStartFresh; }
    void setConfirmStartFresh(bool on);

    // The texts of the view.
    Q_INVOKABLE static QString dropLabel() { return QStringLiteral("Drop folder to ingest"); }
    Q_INVOKABLE static QString notAFolderLabel() { return WindowNotice::notAFolderMessage(); }
    // The hover's label for what the drag carries: a folder is ingested on drop, anything
    // else is refused, and the hover says so before the drop rather than nothing after it.
    Q_INVOKABLE static QString dropLabelFor(const QList<QUrl>& urls);
    // Whether the hover shows the refusing state (coral, on a backing) for this drag.
    Q_INVOKABLE static bool refusesDrag(const QList<QUrl>& urls) { return PlatformServices::refusesDrag(urls); }
    Q_INVOKABLE static QString backToHubLabel() { return QStringLiteral("Back to hub"); }
    Q_INVOKABLE static QString startFreshTitle() { return QStringLiteral("Start fresh?"); }
    Q_INVOKABLE static QString startFreshMessage();
    Q_INVOKABLE static QString startFreshCancel() { return QStringLiteral("Cancel"); }
    Q_INVOKABLE static QString startFreshConfirm() { return QStringLiteral("Wipe everything"); }

    // Runs the state's bootstrap the first time any root view is shown in this process.
    Q_INVOKABLE void contentShown();

    // One of the nine commands; other names are ignored.
    Q_INVOKABLE void handleCommand(const QString& name);

    // A drag may hover when it carries at least one local file or folder URL.
    Q_INVOKABLE static bool acceptsDrag(const QList<QUrl>& urls);
    // The dropped URLs: the first local file URL is ingested when it is a folder; when it
    // is not, the window's notice says to drop a folder.
    Q_INVOKABLE void handleDroppedUrls(const QList<QUrl>& urls);
    // Ingests the first folder of the list (see the .cpp for the steps).
    void handleDrop(const QList<QUrl>& urls);
    Q_INVOKABLE void chooseFolder();
    Q_INVOKABLE void backToHub();
    // The confirmation's destructive button.
    Q_INVOKABLE void wipeEverything();

    // Whether some root view has started the bootstrap; tests that bootstrap the state
    // themselves mark it as started.
    static bool bootstrapStarted();
    static void markBootstrapStarted();

Q_SIGNALS:
    void appChanged();
    void screenChanged();
    void confirmStartFreshChanged();

private:
    void updateScreen();
    void decideSelection(bool accept);
    void showDecisionError();

    QPointer<AppState> m_app;
    Screen m_screen = Screen::Onboarding;
    bool m_confirmStartFresh = false;
    QString m_shownDecisionError;
};

} // namespace tavik

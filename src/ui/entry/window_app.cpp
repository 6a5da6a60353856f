#include "ui/entry/window_app.h"

#include "app/state/app_state.h"
#include "ui/bridge/qml_engine_setup.h"
#include "ui/bridge/window_look.h"
#include "ui/entry/render_backend.h"
#include "ui/services/platform_services.h"
#include "util/logger.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>

namespace tavik {

void setApplicationIcon(QGuiApplication& app)
{
    QIcon icon = QIcon::fromTheme(QStringLiteral("org.tavik.Tavik"));
    if (icon.isNull()) {
        const QDir built(QCoreApplication::applicationDirPath() + QStringLiteral("/icons"));
        for (const QString& name : built.entryList({ QStringLiteral("icon_*.png") }, QDir::Files))
            icon.addFile(built.filePath(name));
    }
    if (!icon.isNull())
        app.setWindowIcon(icon);
}

int runWindowApplication(QGuiApplication& app, AppState& state)
{
    RenderBackend::choose();
    applyWindowLook();
    setApplicationIcon(app);

    QQmlApplicationEngine engine;
    setUpQmlEngine(engine, &state);
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Tavik/qml/root/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    // Every way the application ends on its own, in the log: the Quit command logs itself;
    // the last window closed otherwise was closed by the desktop (or by another program on
    // the same display). The X server going away is Qt's own exit, with status 1 and its
    // message on stderr.
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, [] {
        if (!PlatformServices::shared().quitRequested())
            Logger::shared().info(QStringLiteral("the last window was closed without a quit request: quitting"));
    });
    QObject::connect(
        &app, &QCoreApplication::aboutToQuit, &app, [] { Logger::shared().info(QStringLiteral("quitting")); });
    return app.exec();
}

} // namespace tavik

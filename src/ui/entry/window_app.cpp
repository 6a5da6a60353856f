#include "ui/entry/window_app.h"

#include "app/state/app_state.h"
#include "ui/bridge/qml_engine_setup.h"
#include "ui/bridge/window_look.h"
#include "ui/entry/render_backend.h"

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
    return app.exec();
}

} // namespace tavik

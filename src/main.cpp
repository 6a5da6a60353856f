// The application entry: the one application state, then one of three modes decided from
// the command line: render the icon set, the diagnostic model load, or the window.
#include "app/state/app_state.h"
#include "ui/design/icon_renderer.h"
#include "ui/entry/launch_mode.h"
#include "ui/entry/model_load_test.h"
#include "ui/entry/window_app.h"
#include "ui/entry/window_guard.h"
#include "util/logger.h"
#include "util/memory_release.h"

#include <QGuiApplication>
#include <optional>

int main(int argc, char** argv)
{
    tavik::MemoryRelease::limitHeapRetention();
    // The arguments as given, the program path included; QGuiApplication takes its own
    // options out of argv.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const tavik::LaunchMode mode = tavik::decideLaunchMode(arguments);

    // The command-line modes never show a window, so they need no display.
    if (mode.kind != tavik::LaunchMode::Kind::Window && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Tavik"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tavik.Tavik"));

    // One window per library, decided before this process writes anything: even its first
    // log line would empty the log of the window already running.
    std::optional<tavik::WindowGuard> guard;
    if (mode.kind == tavik::LaunchMode::Kind::Window) {
        guard.emplace(tavik::AppState::makeSupportFolder());
        if (!guard->isFirst())
            return guard->handOver();
    }
    tavik::Logger::shared().info(QStringLiteral("Tavik starting"));

    // In every mode: its start-up creates the support and thumbnail folders, no database.
    tavik::AppState state;

    switch (mode.kind) {
    case tavik::LaunchMode::Kind::RenderIcon:
        return tavik::IconRenderer::renderAll(mode.iconFolder) ? 0 : 1;
    case tavik::LaunchMode::Kind::TestModelLoad:
        return tavik::runModelLoadTest(mode.modelID, tavik::AppState::defaultClassifierFactory());
    case tavik::LaunchMode::Kind::Window:
        break;
    }
    return tavik::runWindowApplication(app, state);
}

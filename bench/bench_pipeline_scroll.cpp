// How smoothly the pipeline's step screens scroll over a library of 5,000 files (every one
// rotated, every one with a second copy): the orientation and rename screens, and the
// dedupe screen's list of 5,000 sets. A timer scrolls the screen a little every 16 ms for
// two seconds each way while two probes watch: the longest frame (synchronising and
// rendering the scene) and the longest block of the GUI thread (a precise 1 ms timer's
// longest gap). Goal: under 16 ms each. Everything lives in a temporary folder. A screen
// whose content fits the 1100 x 700 window (the rename screen) is scrolled in a view made
// shorter for it, and its line says how high.
//
// The rows are written straight into the store (`--files N`, one write), so the screens can
// be measured over a library of a million files; the list holds the first 5,000.
//
//     bench_pipeline_scroll [--files N] [--copies-every K]

#include "app/state/app_state.h"
#include "gui_block_probe.h"
#include "large_library.h"
#include "model/errors.h"
#include "model/prediction.h"
#include "ui/bridge/qml_engine_setup.h"
#include "util/notifications.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tavik;

namespace {

class SilentSink final : public NotificationSink {
public:
    void requestAuthorization() override { }
    void post(const QString&, const QString&, const QString&) override { }
};

ClassifierFactory noModel()
{
    return [](const QString&, std::function<void(double)>, std::stop_token) -> std::shared_ptr<Classifier> {
        throw AppError(QStringLiteral("MLXClassifier"), 1, QStringLiteral("no model in the benchmark"));
    };
}

// Files, each with a rotated prediction, every `copiedEvery`-th with a copy at a second
// path, and the first 5,000 with a 256-pixel thumbnail in the cache.
void seed(qint64 files, int copiedEvery)
{
    largelib::Shape shape;
    shape.count = files;
    shape.rotatedEvery = 1;
    shape.copiedEvery = copiedEvery;
    if (!largelib::seedInChild(AppState::makeSupportFolder() + QStringLiteral("/state.db"), shape))
        std::printf("seeding failed\n");
    QImage thumb(256, 192, QImage::Format_RGB32);
    const QString thumbs = AppState::makeThumbCache();
    for (qint64 id = 1; id <= std::min<qint64>(files, 5000); ++id) {
        thumb.fill(QColor::fromHsv(int(id * 37) % 360, 160, 200));
        thumb.save(thumbs + QStringLiteral("/%1_256.jpg").arg(id), "JPEG", 80);
    }
}

// The longest frame: from the start of synchronising the scene to the frame swapped.
class FrameProbe {
public:
    explicit FrameProbe(QQuickWindow* window)
    {
        m_started = QObject::connect(
            window, &QQuickWindow::beforeSynchronizing, window, [this] { m_start = m_clock.nsecsElapsed(); },
            Qt::DirectConnection);
        m_swapped = QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [this] {
                if (m_start < 0)
                    return;
                const qint64 took = m_clock.nsecsElapsed() - m_start;
                m_worst = std::max(m_worst, took);
                m_all.push_back(took);
                m_start = -1;
                ++m_frames;
            },
            Qt::DirectConnection);
        m_clock.start();
    }
    // One probe per screen, and the window draws on after each: a connection left behind
    // would write into a probe that is gone.
    ~FrameProbe()
    {
        QObject::disconnect(m_started);
        QObject::disconnect(m_swapped);
    }
    FrameProbe(const FrameProbe&) = delete;
    FrameProbe& operator=(const FrameProbe&) = delete;
    void reset()
    {
        m_worst = 0;
        m_frames = 0;
        m_all.clear();
    }
    double worstMs() const { return double(m_worst) / 1e6; }
    // The time 99 % of the frames stay within.
    double p99Ms()
    {
        if (m_all.empty())
            return 0;
        std::sort(m_all.begin(), m_all.end());
        return double(m_all[std::min(m_all.size() - 1, m_all.size() * 99 / 100)]) / 1e6;
    }
    qint64 frames() const { return m_frames; }

private:
    QMetaObject::Connection m_started;
    QMetaObject::Connection m_swapped;
    QElapsedTimer m_clock;
    qint64 m_start = -1;
    qint64 m_worst = 0;
    qint64 m_frames = 0;
    std::vector<qint64> m_all;
};

using BlockProbe = GuiBlockProbe;

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

struct Figures {
    double frame = 0;
    double block = 0;
};

// Scrolls the screen of `step` down for two seconds, then back up.
Figures scroll(AppState& state, QQuickWindow& window, QQuickItem* root, PipelineStep step, const char* screenName)
{
    // The screen is built and its pictures load before the scroll's probes start; the
    // GUI thread's longest block while it is built is its own figure.
    BlockProbe building;
    building.start();
    state.pipeline()->setCurrent(step);
    spin(2000);
    std::printf("%-22s built: longest GUI block %6.2f ms\n", screenName, building.stopWorstMs());
    QQuickItem* screen = findItem(root, QString::fromLatin1(screenName));
    if (!screen) {
        std::printf("%-12s screen not found\n", screenName);
        return {};
    }
    // A screen whose content fits the window (the rename screen shows six sample rows and
    // its tiles, however long the library) would not move at all: the view is made shorter
    // until the content is twice the screen's height, so the scroll really moves it.
    const double fullHeight = root->height();
    const double content = screen->property("contentHeight").toDouble();
    bool shortened = false;
    if (content - screen->height() < 100 && content > 0) {
        root->setHeight(std::max(100.0, fullHeight - (screen->height() - content / 2)));
        spin(500);
        shortened = true;
    }
    FrameProbe frames(&window);
    BlockProbe block;
    const double range = std::max(0.0, screen->property("contentHeight").toDouble() - screen->height());
    const double stepPx = std::max(1.0, range / 125.0); // the whole range in two seconds
    double y = 0;
    double direction = 1;
    QTimer scroller;
    scroller.setTimerType(Qt::PreciseTimer);
    scroller.setInterval(16);
    QObject::connect(&scroller, &QTimer::timeout, [&] {
        y += direction * stepPx;
        if (y >= range || y <= 0) {
            y = std::clamp(y, 0.0, range);
            direction = -direction;
        }
        screen->setProperty("contentY", y);
    });
    frames.reset();
    block.start();
    scroller.start();
    spin(4000);
    scroller.stop();
    const Figures f { frames.worstMs(), block.stopWorstMs() };
    std::printf("%-22s range %7.0f px%s  %4lld frames  longest frame %6.2f ms  longest GUI block %6.2f ms\n",
        screenName, range,
        shortened ? QStringLiteral(" (view %1 px high)").arg(root->height()).toUtf8().constData() : "",
        static_cast<long long>(frames.frames()), f.frame, f.block);
    if (range < 1)
        std::printf("  %s did not scroll\n", screenName);
    largelib::printMemory("after this screen");
    root->setHeight(fullHeight);
    spin(200);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    if (const int seeded = largelib::runSeedChild(argc, argv); seeded >= 0)
        return seeded;
    QTemporaryDir root;
    for (const char* name : { "data", "cache", "config" })
        QDir(root.path()).mkpath(QLatin1String(name));
    qputenv("XDG_DATA_HOME", (root.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root.path() + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root.path() + QStringLiteral("/config")).toUtf8());
    qputenv("TAVIK_LOG_FILE", (root.path() + QStringLiteral("/tavik.log")).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Each figure is written as it is measured, so a run cut short still shows what it got.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QGuiApplication app(argc, argv);
    Notifications::setSink(std::make_shared<SilentSink>());
    const qint64 files = largelib::filesArgument(argc, argv, 5000);
    int copiedEvery = 1;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--copies-every") == 0)
            copiedEvery = std::max(0, atoi(argv[i + 1]));

    seed(files, copiedEvery);
    // The start reads the library and the duplicate sets as the application does.
    AppState state(noModel());
    QElapsedTimer started;
    started.start();
    QCoro::waitFor(state.bootstrap());
    std::printf("bootstrap: %.0f ms\n", double(started.elapsed()));
    largelib::printMemory("after the bootstrap");
    std::printf("library: %lld rows, %lld rotated, %lld duplicate sets\n",
        static_cast<long long>(state.library().size()), static_cast<long long>(state.orientationCandidates().size()),
        static_cast<long long>(state.duplicates().size()));

    QQmlEngine engine;
    setUpQmlEngine(engine, &state);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Tavik\nPipelineView { width: 1100; height: 700 }", QUrl());
    std::unique_ptr<QObject> object(component.create());
    auto* view = qobject_cast<QQuickItem*>(object.get());
    if (!view) {
        std::printf("PipelineView did not load: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(1100, 700);
    view->setParentItem(window.contentItem());
    window.show();

    Figures worst;
    for (const auto& [step, name] : { std::pair { PipelineStep::Orientation, "orientationStepView" },
             std::pair { PipelineStep::Rename, "renameStepView" },
             std::pair { PipelineStep::Dedupe, "dedupeStepView" } }) {
        const Figures f = scroll(state, window, view, step, name);
        worst.frame = std::max(worst.frame, f.frame);
        worst.block = std::max(worst.block, f.block);
    }
    std::printf("longest frame %.2f ms, longest GUI-thread block %.2f ms (goal: under 16 ms each) %s\n", worst.frame,
        worst.block, worst.frame < 16 && worst.block < 16 ? "OK" : "OVER");
    largelib::printMemory("after the scrolls");
    largelib::printMachine();
    return 0;
}

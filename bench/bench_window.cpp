// The window over a store of 100,000 files (`--files N` for another size): the time from loading the window to its
// first frame, and the GUI thread's longest block during bootstrap and while a grid of thumbnails scrolls through the
// 5,000 listed files, once with a new delegate for every cell and once with the delegates recycled, as the
// application's own lists do. A precise 1 ms timer ticks on the GUI thread; the longest gap between two ticks is the
// longest block. Offscreen, the software renderer draws every frame on the GUI thread, so drawing counts as blocking
// here. Goals: first frame under 500 ms, no block over 16 ms. Everything lives in a temporary folder.

#include "app/state/app_state.h"
#include "gui_block_probe.h"
#include "large_library.h"
#include "store/sqlite/connection.h"
#include "ui/bridge/qml_engine_setup.h"
#include "ui/bridge/window_look.h"
#include "util/notifications.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>

using namespace tavik;

namespace {

constexpr int kDefaultFiles = 100000;
constexpr int kListed = 5000;

using LagProbe = GuiBlockProbe;

class SilentSink final : public NotificationSink {
public:
    void requestAuthorization() override { }
    void post(const QString&, const QString&, const QString&) override { }
};

void spinUntil(const std::function<bool()>& done, int boundMs = 120000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < boundMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The files, each with a current prediction, in one write; the first 5,000 with a
// 256-pixel thumbnail in the cache.
void seed(const QString& supportDir, const QString& thumbDir, qint64 files)
{
    largelib::Shape shape;
    shape.count = files;
    shape.rotatedEvery = 0;
    shape.copiedEvery = 0;
    if (!largelib::seedInChild(supportDir + QStringLiteral("/state.db"), shape))
        std::printf("seeding failed\n");
    QImage image(256, 192, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x, y, (x * y) & 255));
    const QString first = thumbDir + QStringLiteral("/1_256.jpg");
    image.save(first, "JPEG", 85);
    for (qint64 i = 2; i <= std::min<qint64>(files, kListed); ++i)
        QFile::copy(first, QStringLiteral("%1/%2_256.jpg").arg(thumbDir).arg(i));
}

const char* kGrid = R"(
import QtQuick
import Tavik
import Tavik.Core
GridView {
    width: 1100; height: 700
    cellWidth: 137; cellHeight: 137
    model: App.library
    delegate: ThumbView { fileId: model.id; size: 256; width: 128; height: 128 }
})";

} // namespace

int main(int argc, char** argv)
{
    if (const int seeded = largelib::runSeedChild(argc, argv); seeded >= 0)
        return seeded;
    QTemporaryDir home;
    for (const char* dir : { "data", "cache", "config" })
        QDir().mkpath(home.filePath(QString::fromLatin1(dir)));
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("TAVIK_LOG_FILE", home.filePath(QStringLiteral("tavik.log")).toUtf8());
    qputenv("HF_HUB_OFFLINE", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Each figure is written as it is measured, so a run cut short still shows what it got.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QGuiApplication app(argc, argv);
    Notifications::setSink(std::make_shared<SilentSink>());
    applyWindowLook();

    AppState state([](const QString&, std::function<void(double)>, std::stop_token) -> std::shared_ptr<Classifier> {
        throw std::runtime_error("no model in the benchmark");
    });
    const qint64 files = largelib::filesArgument(argc, argv, kDefaultFiles);
    const qint64 listed = std::min<qint64>(files, kListed);
    std::printf("seeding %lld files...\n", static_cast<long long>(files));
    seed(state.supportFolder(), state.thumbCache(), files);

    QQmlApplicationEngine engine;
    setUpQmlEngine(engine, &state);
    LagProbe probe;
    QElapsedTimer clock;
    clock.start();
    probe.start();
    engine.load(QUrl(QStringLiteral("qrc:/Tavik/qml/root/Main.qml")));
    const double loadMs = clock.nsecsElapsed() / 1e6;
    auto* window = engine.rootObjects().isEmpty()
        ? nullptr
        : engine.rootObjects().first()->property("mainWindow").value<QQuickWindow*>();
    if (!window) {
        std::fprintf(stderr, "the window did not load\n");
        return 1;
    }
    double firstFrameMs = -1;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (firstFrameMs < 0)
            firstFrameMs = clock.nsecsElapsed() / 1e6;
    });
    spinUntil([&] { return firstFrameMs >= 0; });
    const double startBlock = probe.stopWorstMs();
    // From the first frame until the bootstrap has listed the library.
    probe.start();
    spinUntil([&] { return state.library().size() == listed && state.stats().totalFiles == files; }, 600000);
    const double bootstrapBlock = probe.stopWorstMs();
    const double bootstrapMs = clock.nsecsElapsed() / 1e6;
    std::printf("first frame: %.0f ms (creating the window's QML: %.0f ms, longest GUI block %.1f ms)\n", firstFrameMs,
        loadMs, startBlock);
    std::printf("bootstrap over %lld files (%lld listed) done at %.0f ms, longest GUI block after the first "
                "frame %.1f ms\n",
        static_cast<long long>(files), qint64(state.library().size()), bootstrapMs, bootstrapBlock);
    largelib::printMemory("after the bootstrap");

    // The scroll: a grid of thumbnails moved by one row per frame to the end of the list.
    QQuickView view(&engine, nullptr);
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    QQmlComponent grid(&engine);
    grid.setData(kGrid, QUrl(QStringLiteral("qrc:/bench/Grid.qml")));
    std::unique_ptr<QObject> object(grid.create());
    auto* root = qobject_cast<QQuickItem*>(object.get());
    if (!root) {
        std::fprintf(stderr, "%s\n", qPrintable(grid.errorString()));
        return 1;
    }
    view.setContent(QUrl(), &grid, root);
    view.show();
    spinUntil([&] { return view.isExposed(); });
    const double end = root->property("contentHeight").toDouble() - root->height();
    int frames = 0;
    double y = 0;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        ++frames;
        if (y < end) {
            y = std::min(end, y + 137);
            root->setProperty("contentY", y);
        }
    });
    const auto scrollDown = [&](const char* how) {
        // From the top, settled, to the end of the list.
        y = end;
        root->setProperty("contentY", 0.0);
        spinUntil([&] { return false; }, 500);
        frames = 0;
        y = 0;
        probe.start();
        QElapsedTimer scroll;
        scroll.start();
        root->setProperty("contentY", 1.0);
        spinUntil([&] { return y >= end; }, 600000);
        const double scrollBlock = probe.stopWorstMs();
        std::printf("scroll through %lld thumbnails, %s: %d frames in %.0f ms, longest GUI block %.1f ms "
                    "(costliest on a core: %.1f ms), %lld blocks over 16 ms\n",
            static_cast<long long>(listed), how, frames, scroll.nsecsElapsed() / 1e6, scrollBlock, probe.worstCpuMs(),
            probe.overFrame());
    };
    scrollDown("a new delegate per cell");
    // The way the application's own lists scroll: delegates recycled as cells leave the view.
    root->setProperty("reuseItems", true);
    scrollDown("delegates recycled");
    largelib::printMemory("after the scrolls");
    largelib::printMachine();
    object.release();
    return 0;
}

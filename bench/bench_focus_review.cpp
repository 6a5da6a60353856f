// The focus reviewer as a keyboard loop: 200 generated 12-megapixel JPEGs without their
// 1600-pixel thumbnails, the reviewer open offscreen at 1100 x 700, and "a" pressed 50 times
// at 5 presses a second. Per press it prints the time from the key to the first frame that
// shows the next picture, then the median and the worst after the first picture, and the
// longest block of the GUI thread (a 1 ms timer's longest gap). Goals on 8 cores: median
// under 50 ms, none over 200 ms, no block over 16 ms. Everything lives in a temporary
// folder (data, cache, settings, log).
//
//     bench_focus_review [photos] [--files N]
//
// With `--files N` the library holds N files: the photos first, then rows written straight
// into the store up to N (each with a prediction, some rotated, some with a copy), so every
// decision's reload reads a library of that size.

#include "app/state/app_state.h"
#include "gui_block_probe.h"
#include "large_library.h"
#include "model/errors.h"
#include "ui/bridge/qml_engine_setup.h"
#include "util/notifications.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>
#include <algorithm>
#include <cstdio>

using namespace tavik;

namespace {

class SilentSink final : public NotificationSink {
public:
    void requestAuthorization() override { }
    void post(const QString&, const QString&, const QString&) override { }
};

// A 4000 x 3000 picture with gradients and shapes, so it compresses like a photo.
void writePhoto(const QString& path, int seed)
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 4000, 3000);
    g.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 160, 220));
    g.setColorAt(1, QColor::fromHsv((seed * 37 + 120) % 360, 200, 90));
    p.fillRect(image.rect(), g);
    for (int i = 0; i < 40; ++i) {
        p.setBrush(QColor::fromHsv((seed * 13 + i * 29) % 360, 180, 200));
        p.drawEllipse(QPoint((i * 977 + seed * 131) % 4000, (i * 613 + seed * 71) % 3000), 120 + i * 7, 90 + i * 5);
    }
    p.end();
    image.save(path, "JPEG", 90);
}

void run(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

using LagProbe = GuiBlockProbe;

double median(QList<double> v)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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

    int files = 200;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--files") == 0) {
            ++i;
            continue;
        }
        if (argv[i][0] != '-')
            files = std::max(2, atoi(argv[i]));
    }
    const qint64 libraryFiles = largelib::filesArgument(argc, argv, files);
    const int presses = std::min(50, files - 1);
    const QString photos = root.path() + QStringLiteral("/photos/Scans");
    QDir().mkpath(photos);
    QElapsedTimer clock;
    clock.start();
    QList<int> seeds;
    for (int i = 0; i < files; ++i)
        seeds.append(i);
    QtConcurrent::blockingMap(
        seeds, [&](int i) { writePhoto(photos + QStringLiteral("/photo%1.jpg").arg(i, 3, 10, QLatin1Char('0')), i); });
    std::printf("corpus: %d JPEGs of 4000 x 3000 in %.1f s\n", files, double(clock.elapsed()) / 1000);

    AppState state([](const QString&, std::function<void(double)>, std::stop_token) -> std::shared_ptr<Classifier> {
        throw AppError(QStringLiteral("MLXClassifier"), 1, QStringLiteral("no model in the benchmark"));
    });
    run(state.bootstrap());
    clock.restart();
    run(state.scanFolder(photos));
    run(state.classifyAll());
    if (libraryFiles > files) {
        largelib::Shape shape;
        shape.firstID = files + 1;
        shape.count = libraryFiles - files;
        if (!largelib::seedInChild(state.supportFolder() + QStringLiteral("/state.db"), shape))
            std::printf("seeding failed\n");
        clock.restart();
        run(state.reloadLibrary());
        run(state.refreshStats());
        std::printf("library reloaded in %.1f s\n", double(clock.elapsed()) / 1000);
    }
    std::printf("scanned and classified in %.1f s; %lld files listed; no 1600-pixel thumbnails yet: %s\n",
        double(clock.elapsed()) / 1000, static_cast<long long>(state.library().size()),
        QDir(state.thumbCache()).entryList({ QStringLiteral("*_1600.jpg") }).isEmpty() ? "yes" : "no");

    QQuickView view;
    setUpQmlEngine(*view.engine(), &state);
    const QString qml = root.path() + QStringLiteral("/reviewer.qml");
    {
        QFile f(qml);
        f.open(QIODevice::WriteOnly);
        f.write("import QtQuick\nimport Tavik\nFocusReviewView { }\n");
    }
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1100, 700);
    view.setSource(QUrl::fromLocalFile(qml));
    if (view.status() != QQuickView::Ready) {
        for (const auto& e : view.errors())
            std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
        return 1;
    }
    view.show();
    view.requestActivate();
    QQuickItem* reviewer = view.rootObject();
    reviewer->forceActiveFocus();
    QObject* presenter = reviewer->property("presenter").value<QObject*>();
    QQuickItem* picture = reviewer->findChild<QQuickItem*>(QStringLiteral("reviewPicture"));
    if (!presenter || !picture) {
        std::fprintf(stderr, "reviewer parts not found\n");
        return 1;
    }

    // A press counts as shown at the first frame after the picture of the file it moved to
    // is on screen.
    auto showing = [&] {
        return picture->property("loaded").toBool()
            && picture->property("fileId").toLongLong() == presenter->property("fileID").toLongLong();
    };
    qint64 pressedAt = -1;
    QList<double> latencies;
    QElapsedTimer wall;
    wall.start();
    QObject::connect(&view, &QQuickWindow::frameSwapped, [&] {
        if (pressedAt >= 0 && showing()) {
            latencies.append(double(wall.nsecsElapsed() - pressedAt) / 1e6);
            pressedAt = -1;
        }
    });
    auto waitUntil = [&](const std::function<bool()>& done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return done();
    };

    // The first picture: made by the image request itself.
    pressedAt = wall.nsecsElapsed();
    if (!waitUntil([&] { return pressedAt < 0; }, 30000)) {
        std::fprintf(stderr, "the first picture never showed\n");
        return 1;
    }
    std::printf("first picture: %.1f ms\n", latencies.takeFirst());

    LagProbe probe;
    probe.start();
    const qint64 period = 200'000'000; // 5 presses a second
    const qint64 begin = wall.nsecsElapsed();
    int missed = 0;
    for (int i = 0; i < presses; ++i) {
        waitUntil([&] { return wall.nsecsElapsed() >= begin + i * period; }, 1000);
        if (pressedAt >= 0) {
            ++missed;
            latencies.append(double(wall.nsecsElapsed() - pressedAt) / 1e6);
        }
        pressedAt = wall.nsecsElapsed();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(&view, &press);
        QCoreApplication::sendEvent(&view, &release);
    }
    waitUntil([&] { return pressedAt < 0; }, 10000);
    const double block = probe.worstMs();

    for (int i = 0; i < latencies.size(); ++i)
        std::printf("press %2d: %7.1f ms\n", i + 1, latencies[i]);
    const double worst = latencies.isEmpty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    const double med = median(latencies);
    std::printf(
        "presses: %lld, not shown before the next press: %d\n", static_cast<long long>(latencies.size()), missed);
    std::printf("median %.1f ms (goal under 50) %s; worst %.1f ms (goal at most 200) %s\n", med,
        med < 50 ? "OK" : "OVER", worst, worst <= 200 ? "OK" : "OVER");
    std::printf("longest GUI-thread block: %.1f ms (goal at most 16) %s\n", block, block <= 16 ? "OK" : "OVER");
    std::printf("decisions recorded: %d\n", state.undoCount());
    // The decisions still being written when the presses ended: each must finish, and the
    // list must show it, within a bounded time.
    QElapsedTimer settle;
    settle.start();
    waitUntil([&] { return state.undoCount() >= presses; }, 600000);
    std::printf("all %d decisions recorded and reloaded %.1f s after the last press\n", state.undoCount(),
        double(settle.elapsed()) / 1000);
    largelib::printMemory("at the end");
    largelib::printMachine();
    return 0;
}

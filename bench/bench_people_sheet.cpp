// The people sheet over 2,000 untagged faces on 500 generated 12-megapixel photos: the time
// until every crop on screen is drawn, first when the sheet opens and again after scrolling
// the untagged faces page by page, the longest block of the GUI thread meanwhile, and the
// process's peak memory. Goals: visible crops within 1 s, no block over 16 ms, peak memory
// under 1 GB.
//
// The photos are made once into $TAVIK_BENCH_PHOTOS (default: a folder in the temporary
// directory) and kept for later runs; data, cache, settings and log live in a temporary
// folder. Run it with QT_QPA_PLATFORM=offscreen or under a display.

#include "app/state/app_state.h"
#include "gui_block_probe.h"
#include "ui/bridge/qml_engine_setup.h"
#include "ui/bridge/window_look.h"
#include "ui/people/face_crop_provider.h"
#include "ui/people/face_crop_service.h"
#include "ui/people/face_picture.h"
#include "vlm_bench_machine.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>
#include <cstdio>
#include <vips/vips.h>

using namespace tavik;

namespace {

constexpr int kPhotos = 500;
constexpr int kFacesPerPhoto = 4;

using LagProbe = GuiBlockProbe;

// The photos' pixels: smooth colour with some texture, so a photo decodes like a real one.
// Made once in memory; each photo tints it differently.
VipsImage* basePicture()
{
    VipsImage *xyz = nullptr, *x = nullptr, *y = nullptr, *noise = nullptr, *r = nullptr, *g = nullptr, *b = nullptr;
    vips_xyz(&xyz, 4000, 3000, nullptr);
    vips_extract_band(xyz, &x, 0, nullptr);
    vips_extract_band(xyz, &y, 1, nullptr);
    vips_gaussnoise(&noise, 4000, 3000, "sigma", 8.0, "mean", 0.0, nullptr);
    vips_linear1(x, &r, 255.0 / 4000, 0.0, nullptr);
    vips_linear1(y, &g, 255.0 / 3000, 0.0, nullptr);
    vips_add(r, noise, &b, nullptr);
    VipsImage* bands[3] = { r, g, b };
    VipsImage *joined = nullptr, *u8 = nullptr;
    vips_bandjoin(bands, &joined, 3, nullptr);
    vips_cast_uchar(joined, &u8, nullptr);
    VipsImage* memory = vips_image_copy_memory(u8);
    for (VipsImage* i : { xyz, x, y, noise, r, g, b, joined, u8 })
        g_object_unref(i);
    return memory;
}

bool writePhoto(VipsImage* base, const QString& path, int seed)
{
    const double add[3] = { double(seed % 50), double((seed / 50) % 50), 0.0 };
    const double one[3] = { 1.0, 1.0, 1.0 };
    VipsImage *tinted = nullptr, *u8 = nullptr;
    vips_linear(base, &tinted, one, add, 3, nullptr);
    vips_cast_uchar(tinted, &u8, nullptr);
    const bool ok = u8 && vips_jpegsave(u8, path.toLocal8Bit().constData(), "Q", 85, nullptr) == 0;
    for (VipsImage* i : { tinted, u8 })
        if (i)
            g_object_unref(i);
    return ok;
}

QStringList makePhotos(const QString& folder)
{
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < kPhotos; ++i)
        paths.append(folder + QStringLiteral("/photo%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    QStringList missing;
    for (const QString& p : paths)
        if (!QFile::exists(p))
            missing.append(p);
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "writing %lld photos into %s\n", qlonglong(missing.size()), qPrintable(folder));
        VipsImage* base = basePicture();
        // Four writers: the machine is shared.
        QThreadPool pool;
        pool.setMaxThreadCount(4);
        QtConcurrent::blockingMap(&pool, missing, [base](const QString& p) {
            if (!writePhoto(base, p + QStringLiteral(".part"), int(qHash(p) % 2500)))
                std::fprintf(stderr, "cannot write %s\n", qPrintable(p));
            QFile::rename(p + QStringLiteral(".part"), p);
        });
        g_object_unref(base);
    }
    return paths;
}

double peakMemoryMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Every face crop whose tile is inside the grid's viewport has been drawn.
bool visibleCropsReady(QQuickItem* grid, int* visible)
{
    auto* content = grid->property("contentItem").value<QQuickItem*>();
    const double top = grid->property("contentY").toDouble();
    const double bottom = top + grid->height();
    int seen = 0;
    bool ready = true;
    for (QQuickItem* tile : content->childItems()) {
        if (!tile->isVisible() || tile->y() + tile->height() < top || tile->y() > bottom)
            continue;
        if (!tile->objectName().startsWith(QLatin1String("untaggedFace-")))
            continue;
        for (QQuickItem* image : tile->findChildren<QQuickItem*>()) {
            if (!image->inherits("tavik::FacePicture"))
                continue;
            ++seen;
            if (image->property("status").toInt() != FacePicture::Ready)
                ready = false;
        }
    }
    *visible = seen;
    return ready && seen > 0;
}

double timeUntilDrawn(QQuickItem* grid, int* visible)
{
    QElapsedTimer t;
    t.start();
    while (!visibleCropsReady(grid, visible) && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("TAVIK_LOG_FILE", (home.path() + QStringLiteral("/tavik.log")).toUtf8());
    QGuiApplication app(argc, argv);
    if (VIPS_INIT(argv[0]) != 0)
        return 1;
    const QString photos = qEnvironmentVariableIsSet("TAVIK_BENCH_PHOTOS")
        ? qEnvironmentVariable("TAVIK_BENCH_PHOTOS")
        : QDir::tempPath() + QStringLiteral("/tavik-bench-people-photos");
    const QStringList paths = makePhotos(photos);

    AppState state([](const QString&, std::function<void(double)>, std::stop_token) -> std::shared_ptr<Classifier> {
        throw std::runtime_error("no model in this benchmark");
    });
    QCoro::waitFor(state.bootstrap());
    auto db = state.database();
    if (!db)
        return 1;
    auto* random = QRandomGenerator::global();
    for (int i = 0; i < paths.size(); ++i) {
        const qint64 id = db->upsertFile(QStringLiteral("%1").arg(i + 1, 64, 16, QLatin1Char('0')), paths[i], 1, 0,
                                QStringLiteral("jpg"), QStringLiteral("image/jpeg"),
                                QStringLiteral("2030-01-01T00:00:00Z"), std::nullopt)
                              .result();
        QList<NewFaceObservation> faces;
        for (int f = 0; f < kFacesPerPhoto; ++f) {
            QList<float> e;
            for (int k = 0; k < 129; ++k)
                e.append(float(random->generateDouble() - 0.5));
            const double w = 0.05 + 0.07 * random->generateDouble();
            faces.append(
                { FaceBBox { 0.05 + 0.22 * f, 0.2 + 0.5 * random->generateDouble(), w, w * 4.0 / 3.0 }, e, 0.9 });
        }
        db->insertFaceObservations(id, faces).waitForFinished();
    }
    std::printf("store: %d photos, %d faces\n", int(paths.size()), int(paths.size()) * kFacesPerPhoto);

    // The style, palette and between-frames incubation the application's window has.
    applyWindowLook();
    QQmlEngine engine;
    setUpQmlEngine(engine, &state);
    QQuickWindow window;
    window.resize(1100, 700);
    engine.setIncubationController(window.incubationController());
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Tavik\nPeopleView { anchors.fill: parent }", QUrl());
    LagProbe lag;
    QElapsedTimer opening;
    opening.start();
    std::unique_ptr<QObject> object(component.create());
    if (!object) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    auto* sheet = qobject_cast<QQuickItem*>(object.get());
    sheet->setParentItem(window.contentItem());
    window.show();
    QQuickItem* grid = sheet->findChild<QQuickItem*>(QStringLiteral("untaggedGrid"));
    while (grid && grid->property("count").toInt() < paths.size() * kFacesPerPhoto && opening.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!grid)
        return 1;
    const double listed = double(opening.nsecsElapsed()) / 1e6;
    // Building the sheet's items is one block of its own, reported as the opening time; the
    // probe watches the crops loading and the scrolling.
    lag.start();
    int visible = 0;
    const double drawn = timeUntilDrawn(grid, &visible);
    std::printf("open: %d faces listed after %.0f ms; %d visible crops drawn %.0f ms after opening\n",
        grid->property("count").toInt(), listed, visible, listed + drawn);
    std::printf("  longest GUI-thread block while the crops load: %.1f ms (costliest on a core: %.1f ms), %lld "
                "blocks over 16 ms\n",
        lag.stopWorstMs(), lag.worstCpuMs(), lag.overFrame());
    // For a look at the sheet as measured.
    if (qEnvironmentVariableIsSet("TAVIK_BENCH_SCREENSHOT"))
        window.grabWindow().save(qEnvironmentVariable("TAVIK_BENCH_SCREENSHOT"));
    lag.start();

    // Scrolling: one page per frame for 40 frames, then wait for the crops of where it stopped.
    const double page = grid->height();
    for (int step = 0; step < 40; ++step) {
        grid->setProperty("contentY", grid->property("contentY").toDouble() + page);
        spinFor(16);
    }
    const double afterScroll = timeUntilDrawn(grid, &visible);
    std::printf("scroll: 40 pages in 40 frames; %d visible crops drawn %.0f ms after the last\n", visible, afterScroll);
    // A fling back up over everything.
    grid->setProperty("contentY", 0.0);
    const double back = timeUntilDrawn(grid, &visible);
    std::printf("back to the top: %d visible crops drawn after %.0f ms\n", visible, back);
    std::printf("  longest GUI-thread block: %.1f ms (costliest on a core: %.1f ms), %lld blocks over 16 ms\n",
        lag.stopWorstMs(), lag.worstCpuMs(), lag.overFrame());
    std::printf("peak memory: %.0f MB\n", peakMemoryMB());

    // The crop caches stay within their bounds, and start fresh empties them and gives the
    // memory back.
    auto* provider = dynamic_cast<FaceCropProvider*>(engine.imageProvider(QStringLiteral("face")));
    const FaceCropService::Options bounds;
    bool withinBounds = true;
    if (provider && provider->service()) {
        const FaceCropService::Stats stats = provider->service()->stats();
        withinBounds = stats.cachedBytes <= bounds.cacheBytes && stats.cachedCropBytes <= bounds.cropCacheBytes;
        std::printf("caches: decodes %.0f MB (bound %.0f MB), crops %.0f MB (bound %.0f MB): %s\n",
            stats.cachedBytes / 1048576.0, bounds.cacheBytes / 1048576.0, stats.cachedCropBytes / 1048576.0,
            bounds.cropCacheBytes / 1048576.0, withinBounds ? "within" : "OVER");
    }
    const double before = vlmbench::rssGB() * 1000;
    object.reset();
    QCoro::waitFor(state.startFresh());
    spinFor(500);
    if (provider && provider->service()) {
        const FaceCropService::Stats stats = provider->service()->stats();
        std::printf("after start fresh: caches %.0f MB and %.0f MB; resident %.0f MB, before %.0f MB\n",
            stats.cachedBytes / 1048576.0, stats.cachedCropBytes / 1048576.0, vlmbench::rssGB() * 1000, before);
    }
    std::printf("cores: %d, load average %s\n", QThread::idealThreadCount(), vlmbench::loadAverage().c_str());
    return withinBounds ? 0 : 1;
}

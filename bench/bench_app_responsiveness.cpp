// How long the GUI thread's event loop is blocked while the application state runs a scan
// of 1,000 small images, a classification with the stub and an apply. A precise 1 ms timer
// ticks on the GUI thread throughout; the longest gap between two ticks is the longest
// block. Goal: under 50 ms. Everything lives in a temporary folder (data, cache, settings,
// log), so the user's own files are never touched.

#include "gui_block_probe.h"
#include "app/state/app_state.h"
#include "model/errors.h"
#include "util/notifications.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

using namespace tavik;

namespace {

using LagProbe = GuiBlockProbe;

class SilentSink final : public NotificationSink {
public:
    void requestAuthorization() override { }
    void post(const QString&, const QString&, const QString&) override { }
};

void writeCorpus(const QString& folder, int count)
{
    QDir().mkpath(folder);
    auto* random = QRandomGenerator::global();
    for (int i = 0; i < count; ++i) {
        QImage image(96, 64, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, random->generate() | 0xff000000u);
        image.save(folder + QStringLiteral("/photo%1.jpg").arg(i, 4, 10, QLatin1Char('0')), "JPEG", 85);
    }
}

// Runs `task` on the GUI thread's loop with the probe ticking; returns the worst block.
template <typename T> double measured(LagProbe& probe, QCoro::Task<T>&& task, const char* phase)
{
    QElapsedTimer wall;
    wall.start();
    probe.start();
    QCoro::waitFor(std::move(task));
    const double worst = probe.stopWorstMs();
    std::printf("%-10s %8.1f ms wall  longest GUI block %6.2f ms  (%lld ticks)\n", phase, double(wall.elapsed()), worst,
        static_cast<long long>(probe.ticks()));
    return worst;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir root;
    for (const char* name : { "data", "cache", "config" })
        QDir(root.path()).mkpath(QLatin1String(name));
    qputenv("XDG_DATA_HOME", (root.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root.path() + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root.path() + QStringLiteral("/config")).toUtf8());
    qputenv("TAVIK_LOG_FILE", (root.path() + QStringLiteral("/tavik.log")).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Notifications::setSink(std::make_shared<SilentSink>());

    const int files = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const QString scans = root.path() + QStringLiteral("/photos/Scans");
    writeCorpus(scans, files);
    std::printf("corpus: %d JPEGs of 96 x 64 in %s\n", files, qPrintable(scans));

    // No model in the benchmark: the load fails at once and the stub stays.
    AppState state([](const QString&, std::function<void(double)>, std::stop_token) -> std::shared_ptr<Classifier> {
        throw AppError(QStringLiteral("MLXClassifier"), 1, QStringLiteral("no model in the benchmark"));
    });
    LagProbe probe;
    double worst = measured(probe, state.bootstrap(), "bootstrap");
    worst = std::max(worst, measured(probe, state.scanFolder(scans), "scan"));
    worst = std::max(worst, measured(probe, state.classifyAll(), "classify"));
    worst = std::max(worst, measured(probe, state.runApply(false, false, false), "apply"));
    std::printf("files in the library: %lld, copied by the apply: %lld\n",
        static_cast<long long>(state.stats().totalFiles),
        static_cast<long long>(state.lastApplyReport() ? state.lastApplyReport()->copied : -1));
    std::printf(
        "longest GUI-thread block overall: %.2f ms (goal: under 50 ms) %s\n", worst, worst < 50 ? "OK" : "OVER");
    return 0;
}

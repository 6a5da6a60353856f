// How long the GUI thread's event loop is blocked while the application state runs a scan
// of 1,000 small images, a classification with the stub and an apply. A precise 1 ms timer
// ticks on the GUI thread throughout; the longest gap between two ticks is the longest
// block. Goal: under 50 ms. Everything lives in a temporary folder (data, cache, settings,
// log), so the user's own files are never touched.
//
//     bench_app_responsiveness [images] [--files N]
//
// With `--files N` the store first holds N more files, written straight into it (each with
// a prediction of a model), and the run adds what a person does over such a library: a
// filter typed and cleared, single decisions with their reloads, an undo and select all
// (every matching file of the store). The apply is
// left out then (it would plan the copy of every one of those files, which do not exist).

#include "app/state/app_state.h"
#include "gui_block_probe.h"
#include "large_library.h"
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

QCoro::Task<> filtered(AppState* state, QString query)
{
    state->setFilterQuery(query);
    co_await state->reloadLibrary();
}

// Single decisions on rows spread over the list, each awaited with its reload.
QCoro::Task<> decisions(AppState* state, int count)
{
    for (int i = 0; i < count && i < state->library().size(); ++i) {
        QList<qint64> ids;
        ids.append(state->library()[i * 7 % state->library().size()].id);
        co_await state->recordDecision(ids, i % 2 ? ReviewActionKind::Skip : ReviewActionKind::Accept);
    }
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

    int files = 1000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--files") == 0) {
            ++i;
            continue;
        }
        if (argv[i][0] != '-')
            files = std::max(1, atoi(argv[i]));
    }
    const qint64 synthetic = largelib::filesArgument(argc, argv, 0);
    const QString scans = root.path() + QStringLiteral("/photos/Scans");
    writeCorpus(scans, files);
    std::printf("corpus: %d JPEGs of 96 x 64 in %s\n", files, qPrintable(scans));

    // No model in the benchmark: the load fails at once and the stub stays.
    AppState state([](const QString&, std::function<void(double)>, std::stop_token) -> std::shared_ptr<Classifier> {
        throw AppError(QStringLiteral("MLXClassifier"), 1, QStringLiteral("no model in the benchmark"));
    });
    LagProbe probe;
    if (synthetic > 0) {
        // Written through a store of its own, closed again before the state opens it.
        largelib::Shape shape;
        shape.count = synthetic;
        if (!largelib::seedInChild(state.supportFolder() + QStringLiteral("/state.db"), shape))
            std::printf("seeding failed\n");
    }
    double worst = measured(probe, state.bootstrap(), "bootstrap");
    largelib::printMemory("after the bootstrap");
    worst = std::max(worst, measured(probe, state.scanFolder(scans), "scan"));
    worst = std::max(worst, measured(probe, state.classifyAll(), "classify"));
    if (synthetic > 0) {
        worst = std::max(worst, measured(probe, filtered(&state, QStringLiteral("number 12")), "filter"));
        std::printf("  %lld rows listed for \"number 12\"\n", static_cast<long long>(state.library().size()));
        worst = std::max(worst, measured(probe, filtered(&state, QString()), "unfilter"));
        QElapsedTimer took;
        took.start();
        worst = std::max(worst, measured(probe, decisions(&state, 20), "decisions"));
        std::printf("  %.1f ms a decision, with its reload\n", double(took.elapsed()) / 20);
        worst = std::max(worst, measured(probe, state.undoLast(), "undo"));
        largelib::printMemory("after the decisions");
        worst = std::max(worst, measured(probe, state.selectAll(), "select all"));
        std::printf("  %lld files selected\n", static_cast<long long>(state.selection().size()));
        largelib::printMemory("after select all");
        state.clearSelection();
    } else {
        worst = std::max(worst, measured(probe, state.runApply(false, false, false), "apply"));
    }
    std::printf("files in the library: %lld, copied by the apply: %lld\n",
        static_cast<long long>(state.stats().totalFiles),
        static_cast<long long>(state.lastApplyReport() ? state.lastApplyReport()->copied : -1));
    std::printf(
        "longest GUI-thread block overall: %.2f ms (goal: under 50 ms) %s\n", worst, worst < 50 ? "OK" : "OVER");
    largelib::printMemory("at the end");
    largelib::printMachine();
    return 0;
}

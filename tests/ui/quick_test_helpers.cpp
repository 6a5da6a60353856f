/*
 * Runs the view tests against one real AppState: applicationAvailable sets the window look and a
 * silent notification sink, builds and bootstraps the state with a model factory steered by two
 * process-wide flags, then wraps it in a QuickHarness published as the Tavik.Test Harness
 * singleton. qmlEngineAvailable hands the same state to each engine. The harness methods reset
 * that state, seed its library with generated photos, create files, FIFOs and links under a test
 * root, script the folder chooser and desktop openers, read the log and grab screenshots. The
 * singleton callback returns g_harness, which is only set once applicationAvailable has run.
 */
#include "quick_test_helpers.h"

#include "model/errors.h"
#include "support/test_images.h"
#include "ui/bridge/qml_engine_setup.h"
#include "ui/bridge/window_look.h"
#include "ui/pipeline/desktop_open.h"
#include "ui/root/root_presenter.h"
#include "ui/services/folder_chooser.h"
#include "ui/services/platform_services.h"
#include "ui/services/window_notice.h"
#include "util/notifications.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml>
#include <QtQuickTest/quicktest.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>

namespace tavik::test {

namespace {

QuickHarness* g_harness = nullptr;
// Both flags are written from the test thread and read inside the factory, which may run on a job
// thread; hence atomics.
std::atomic<bool> g_holdLoads = false;
std::atomic<bool> g_loadModels = false;

// A model that loads at once and whose every answer fails to parse, as a random model's.
class UnreadableModel final : public Classifier {
public:
    explicit UnreadableModel(QString id)
        : m_id(std::move(id))
    {
    }
    QString classify(const QString&, const std::optional<QString>&, std::stop_token) override
    {
        return QStringLiteral("#!~ not an answer");
    }
    QString modelID() const override { return m_id; }
    QString promptVersion() const override { return QStringLiteral("test"); }

private:
    QString m_id;
};

// The view tests' model factory: nothing ever loads, and a held load waits for its stop;
// while loads are let through, every model loads.
std::shared_ptr<Classifier> noModel(const QString& id, std::function<void(double)> progress, std::stop_token stop)
{
    // Letting loads through is checked first, so it wins when both flags are set.
    if (g_loadModels) {
        progress(1.0);
        return std::make_shared<UnreadableModel>(id);
    }
    if (g_holdLoads) {
        progress(0.42);
        std::mutex m;
        std::condition_variable_any stopped;
        std::unique_lock lock(m);
        // The predicate is always false, so the wait only ends when the stop token is requested;
        // the load then ends as cancelled.
        stopped.wait(lock, stop, [] { return false; });
        throw CancelledError();
    }
    // With neither flag set every load fails at once.
    throw std::runtime_error("no model in view tests");
}

class SilentSink final : public NotificationSink {
public:
    void requestAuthorization() override { }
    void post(const QString&, const QString&, const QString&) override { }
};

QString logText()
{
    // An unset or unreadable log file yields an empty text, so logContains is false and countInLog
    // is 0.
    QFile f(qEnvironmentVariable("TAVIK_LOG_FILE"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

QuickHarness::QuickHarness(AppState* state)
    : m_state(state)
{
}

QString QuickHarness::root() const
{
    // TAVIK_TEST_ROOT overrides the system temp directory; "/files" is always appended.
    const QString base = qEnvironmentVariable("TAVIK_TEST_ROOT", QDir::tempPath());
    return base + QStringLiteral("/files");
}

QString QuickHarness::screenshotDir() const
{
    return QStringLiteral(TAVIK_BINARY_DIR "/screenshots");
}

int QuickHarness::chooserRequests() const
{
    return FolderChooser::shared().requestCount();
}

void QuickHarness::holdModelLoads(bool hold)
{
    g_holdLoads = hold;
}

void QuickHarness::letModelsLoad(bool load)
{
    g_loadModels = load;
}

void QuickHarness::reset()
{
    // waitFor spins until the coroutine finishes, so the fresh database is in place before the
    // sheets and filters are cleared.
    QCoro::waitFor(m_state->startFresh());
    m_state->setPaletteOpen(false);
    m_state->setFocusOpen(false);
    m_state->setApplySheetOpen(false);
    m_state->setPeopleSheetOpen(false);
    m_state->setFilter({});
    m_state->setSelection({});
    // An empty path makes the responder return nullopt, which the chooser treats as a cancel.
    answerChooser({});
    FolderChooser::shared().forgetChosen();
    refuseOpens(false);
    WindowNotice::shared().dismiss();
}

void QuickHarness::refuseOpens(bool refuse)
{
    if (refuse) {
        // Openers that return false make every open fail; the empty functions in the other branch
        // clear these overrides.
        DesktopOpen::setOpener([](const QString&) { return false; });
        PlatformServices::shared().setUrlOpener([](const QUrl&) { return false; });
    } else {
        DesktopOpen::setOpener({});
        PlatformServices::shared().setUrlOpener({});
    }
}

int QuickHarness::seedLibrary(int count)
{
    // Pre-increment gives each call its own folder: seed1/Photos, then seed2/Photos, so earlier
    // seeds are never rescanned.
    const QString folder = makeFolder(QStringLiteral("seed%1/Photos").arg(++m_folders));
    for (int i = 0; i < count; ++i) {
        ImageOptions opts;
        // Sizes cycle with the index: photo 7 is 96 + 8*2 = 112 wide and 64 + 8*1 = 72 high.
        opts.width = 96 + 8 * (i % 5);
        opts.height = 64 + 8 * (i % 3);
        opts.noise = true;
        // The index is zero-padded to three digits, so photo 7 becomes photo007.jpg.
        writeImage(QStringLiteral("%1/photo%2.jpg").arg(folder).arg(i, 3, 10, QLatin1Char('0')), opts);
    }
    QCoro::waitFor(m_state->scanFolder(folder));
    QCoro::waitFor(m_state->classifyAll());
    // A failed stats refresh is swallowed so the library size is still returned.
    try {
        QCoro::waitFor(m_state->refreshStats());
    } catch (const std::exception&) {
    }
    return int(m_state->library().size());
}

QString QuickHarness::makeFolder(const QString& name)
{
    const QString path = root() + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
}

QString QuickHarness::makeFile(const QString& name)
{
    const QString path = root() + QLatin1Char('/') + name;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A one-byte write keeps the file non-empty; a failed open is ignored and the path is returned
    // anyway.
    if (f.open(QIODevice::WriteOnly))
        f.write("x");
    return path;
}

QString QuickHarness::makeFifo(const QString& name)
{
    const QString path = root() + QLatin1Char('/') + name;
    QDir().mkpath(QFileInfo(path).path());
    ::mkfifo(QFile::encodeName(path).constData(), 0600);
    return path;
}

QString QuickHarness::makeLink(const QString& name, const QString& target)
{
    const QString path = root() + QLatin1Char('/') + name;
    QDir().mkpath(QFileInfo(path).path());
    // The result of link is ignored, as in the other make helpers.
    QFile::link(target, path);
    return path;
}

void QuickHarness::answerChooser(const QString& path)
{
    FolderChooser::shared().setResponder([path](const FolderChooser::Options&) -> std::optional<QUrl> {
        if (path.isEmpty())
            return std::nullopt;
        return QUrl::fromLocalFile(path);
    });
}

void QuickHarness::answerChooserByDialog()
{
    FolderChooser::shared().setResponder({});
}

bool QuickHarness::logContains(const QString& text) const
{
    return logText().contains(text);
}

int QuickHarness::countInLog(const QString& text) const
{
    return int(logText().count(text));
}

bool QuickHarness::waitForJobs()
{
    QElapsedTimer timer;
    timer.start();
    // Pumps events in 20 ms slices while either job runs and gives up with false after 30 seconds.
    while (m_state->ingestRunning() || m_state->classifyRunning()) {
        if (timer.elapsed() > 30000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool QuickHarness::saveScreenshot(QQuickItem* item, const QString& name)
{
    // A missing item or one not yet shown in a window fails before anything is written.
    if (!item || !item->window())
        return false;
    QDir().mkpath(screenshotDir());
    const QImage image = item->window()->grabWindow();
    // A failed grab gives a null image, which counts as failure.
    return !image.isNull() && image.save(screenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

void QuickSetup::applicationAvailable()
{
    applyWindowLook();
    Notifications::setSink(std::make_shared<SilentSink>());
    // No model is ever loaded here: the stub stays the classifier.
    m_state = std::make_unique<AppState>(noModel);
    QCoro::waitFor(m_state->bootstrap());
    RootPresenter::markBootstrapStarted();
    m_harness = std::make_unique<QuickHarness>(m_state.get());
    g_harness = m_harness.get();
    m_harness->answerChooser({});
    // A developer's desktop may have a portal on the session bus; views never reach it here.
    FolderChooser::shared().setPortalEnabled(false);
    qmlRegisterSingletonType<QuickHarness>(
        "Tavik.Test", 1, 0, "Harness", [](QQmlEngine* engine, QJSEngine*) -> QObject* {
            // The harness is owned by m_harness, so the engine must not delete it when it tears
            // down.
            engine->setObjectOwnership(g_harness, QQmlEngine::CppOwnership);
            return g_harness;
        });
}

void QuickSetup::qmlEngineAvailable(QQmlEngine* engine)
{
    // Every engine of the run shares this one state, so tests see each other's changes unless they
    // call reset.
    setUpQmlEngine(*engine, m_state.get());
}

void QuickSetup::cleanupTestCaseHook()
{
}

int runQuickTests(int argc, char** argv, const char* name, const char* folder)
{
    QuickSetup setup;
    // The setup object lives on this stack frame for the whole run, during which Qt Quick Test
    // calls its slots.
    return quick_test_main_with_setup(argc, argv, name, folder, &setup);
}

} // namespace tavik::test

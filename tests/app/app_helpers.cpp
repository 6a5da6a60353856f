/*
 * Test doubles and drivers for the application-state tests. FakeModel answers every image with one
 * fixed JSON reply. FakeLoader's factory records each requested model id and, when gated, blocks
 * the loading thread on a mutex and condition variable until the test queues an outcome with
 * release() or the load's stop token fires; the same condition variable wakes the test-side waits.
 * The await overloads run a QCoro task to completion on the calling thread by capturing its
 * exception inside the task and rethrowing it afterwards, and bootedState combines a fresh support
 * folder, bootstrap and spinUntil.
 */
#include "app_helpers.h"

#include "model/errors.h"
#include "support/temp_dir.h"
#include "support/test_images.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

namespace tavik::test {

QString FakeModel::classify(const QString&, const std::optional<QString>&, std::stop_token)
{
    return QStringLiteral(R"({"category":"photo","sublabel":"x","caption":"a fake answer","date_guess":null,)"
                          R"("ocr_text":"","orientation":0,"confidence":0.9})");
}

ClassifierFactory FakeLoader::factory()
{
    // The lambda captures the loader by pointer, so the loader must outlive every classifier load
    // it hands out.
    return [this](const QString& modelID, std::function<void(double)> progress,
               std::stop_token stop) -> std::shared_ptr<Classifier> {
        std::optional<QString> outcome;
        // A stop ends the wait at once, as the hub client ends a silent transfer.
        const std::stop_callback wake(stop, [this] {
            std::lock_guard lock(m_mutex);
            m_cv.notify_all();
        });
        {
            std::unique_lock lock(m_mutex);
            m_requested.append(modelID);
            m_cv.notify_all();
            if (gated) {
                m_cv.wait(lock, [&] { return !m_releases.isEmpty() || stop.stop_requested(); });
                // An empty queue here means the wait ended by the stop; counting it and notifying
                // lets waitForStopped return.
                if (m_releases.isEmpty()) {
                    ++m_stopped;
                    m_cv.notify_all();
                    throw CancelledError();
                }
                // Releases are taken oldest first, so the first release() answers the first load
                // that waits.
                outcome = m_releases.takeFirst();
            } else {
                // Ungated loads finish at once: an empty failWith gives a model, a set one gives
                // its text as the error.
                outcome = failWith;
            }
        }
        // Called after the mutex is released, so a progress handler may call back into the loader.
        progress(0.999);
        if (outcome)
            throw AppError(QStringLiteral("MLXClassifier"), 1, *outcome);
        return std::make_shared<FakeModel>(modelID);
    };
}

void FakeLoader::release(std::optional<QString> error)
{
    std::lock_guard lock(m_mutex);
    m_releases.append(error);
    m_cv.notify_all();
}

QStringList FakeLoader::requested() const
{
    std::lock_guard lock(m_mutex);
    return m_requested;
}

int FakeLoader::stopped() const
{
    std::lock_guard lock(m_mutex);
    return m_stopped;
}

// wait_for returns the predicate's value, so a timeout with fewer than n stopped loads gives
// false.
bool FakeLoader::waitForStopped(int n, int seconds)
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_stopped >= n; });
}

void FakeLoader::waitForRequests(int n)
{
    std::unique_lock lock(m_mutex);
    // There is no timeout: this blocks for good if fewer than n loads ever start.
    m_cv.wait(lock, [&] { return m_requested.size() >= n; });
}

SinkGuard::SinkGuard()
    : sink(std::make_shared<RecordingSink>())
{
    Notifications::setSink(sink);
}

SinkGuard::~SinkGuard()
{
    // This clears the sink instead of restoring an earlier one, so when guards nest, the inner
    // one's end leaves no sink installed.
    Notifications::setSink(nullptr);
}

QCoro::Task<std::shared_ptr<Outcome<bool>>> capturedVoid(QCoro::Task<> task)
{
    auto out = std::make_shared<Outcome<bool>>();
    try {
        co_await task;
    } catch (...) {
        out->error = std::current_exception();
    }
    co_return out;
}

void await(QCoro::Task<>&& task)
{
    // The wrapped task never throws, so waitFor always returns and the task's own exception is
    // rethrown here.
    auto out = QCoro::waitFor(capturedVoid(std::move(task)));
    if (out->error)
        std::rethrow_exception(out->error);
}

bool spinUntil(const std::function<bool()>& done)
{
    // Waits for events (a timer wakes the loop now and then), never sleeps.
    QTimer tick;
    // The 20 ms timer keeps WaitForMoreEvents from blocking indefinitely when `done` depends on
    // something that posts no event.
    tick.start(20);
    QElapsedTimer clock;
    clock.start();
    // The bound is two minutes of wall time, measured from the start of this call.
    while (!done() && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // done() is checked once more, so false means the time ran out.
    return done();
}

std::unique_ptr<AppState> bootedState(FakeLoader& loader)
{
    // Removing the whole support folder first means the bootstrap creates a new, empty state.db.
    QDir(AppState::makeSupportFolder()).removeRecursively();
    auto state = std::make_unique<AppState>(loader.factory());
    await(state->bootstrap());
    // The background load started by the bootstrap ends before the test goes on.
    spinUntil([&] { return !state->classifierLoading(); });
    return state;
}

QString sha(int n)
{
    // Pads n in hex to 64 zeros-led digits, the length of a SHA-256 digest: sha(255) gives 62
    // zeros followed by "ff".
    return QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('0'));
}

QList<qint64> listedIDs(const AppState& state)
{
    QList<qint64> ids;
    for (const auto& item : state.library())
        ids.append(item.id);
    return ids;
}

qint64 addFile(AppDatabase& db, const QString& path)
{
    // The static counter is shared by every call in the test process, so each file gets a distinct
    // hash (sha(1), sha(2), ...) even across tests.
    static int counter = 0;
    return db
        .upsertFile(sha(++counter), path, 10, 0, QStringLiteral("jpg"), QStringLiteral("image/jpeg"),
            QStringLiteral("2030-01-01T00:00:00Z"), std::nullopt)
        .result();
}

void addPrediction(AppDatabase& db, qint64 fileID, double confidence, int orientation, const QString& modelID)
{
    // Each prediction gets a run of its own.
    const qint64 run = db.startRun(QStringLiteral("process")).result();
    Prediction p;
    p.category = QStringLiteral("photo");
    p.sublabel = QStringLiteral("x");
    p.caption = QStringLiteral("c");
    p.confidence = confidence;
    p.orientation = orientation;
    // Waiting here means the prediction is stored before the caller reads the database.
    db.insertPrediction(fileID, run, QStringLiteral("ok"), p, std::nullopt, std::nullopt, std::nullopt, modelID,
          QStringLiteral("v5-exemplars"))
        .waitForFinished();
}

void writeImages(const QString& folder, int count, int width, int height)
{
    QDir().mkpath(folder);
    ImageOptions options;
    options.width = width;
    options.height = height;
    options.noise = true;
    // The index is padded to three digits: i = 7 gives "img007.jpg".
    for (int i = 0; i < count; ++i)
        writeImage(folder + QStringLiteral("/img%1.jpg").arg(i, 3, 10, QLatin1Char('0')), options);
}

} // namespace tavik::test

#include "people_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>

namespace tavik::test {

std::unique_ptr<AppState> bootedPeopleState()
{
    QDir(AppState::makeSupportFolder()).removeRecursively();
    auto state
        = std::make_unique<AppState>([](const QString&, std::function<void(double)>) -> std::shared_ptr<Classifier> {
              throw std::runtime_error("no model in these tests");
          });
    finish(state->bootstrap());
    spinUntil([&] { return !state->classifierLoading(); });
    return state;
}

bool spinUntil(const std::function<bool()>& done)
{
    // Waits for events (a timer wakes the loop now and then), never sleeps.
    QTimer tick;
    tick.start(10);
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

namespace {
// waitFor never returns from a task that throws: the failure fails the test here instead.
QCoro::Task<> guarded(QCoro::Task<> task)
{
    try {
        co_await task;
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}
} // namespace

void finish(QCoro::Task<> task)
{
    QCoro::waitFor(guarded(std::move(task)));
}

qint64 addPhoto(AppDatabase& db, const QString& path)
{
    static int counter = 0;
    const QString sha = QStringLiteral("%1").arg(++counter, 64, 16, QLatin1Char('0'));
    return db
        .upsertFile(sha, path, 10, 0, QStringLiteral("jpg"), QStringLiteral("image/jpeg"),
            QStringLiteral("2030-01-01T00:00:00Z"), std::nullopt)
        .result();
}

qint64 addFace(AppDatabase& db, qint64 fileID, FaceBBox box, QList<float> embedding)
{
    db.insertFaceObservations(fileID, { NewFaceObservation { box, std::move(embedding), 0.9 } }).waitForFinished();
    const auto faces = db.faceObservations(fileID).result();
    return faces.last().id;
}

QList<float> atDistance(double d)
{
    const double c = 1.0 - d;
    return { float(c), float(std::sqrt(std::max(0.0, 1.0 - c * c))) };
}

} // namespace tavik::test

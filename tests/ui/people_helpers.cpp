/*
 * Builds the ground for the people-view tests. bootedPeopleState wipes the support folder and
 * boots an AppState whose classifier factory always throws, then waits for loading to end. finish
 * and spinUntil drive coroutines and the event loop on the test thread, and addPhoto, addFace and
 * atDistance write photos and faces straight into the store. PeopleSeed offers the same writes to
 * QML tests as a singleton registered at application start, which gets its state from the engine's
 * App singleton. faceCropServiceOf sets an engine up and returns the crop service behind its
 * "face" provider.
 */
#include "people_helpers.h"

#include "support/record_as_scanned.h"
#include "support/temp_dir.h"
#include "ui/bridge/qml_engine_setup.h"
#include "ui/people/face_crop_provider.h"
#include "ui/people/face_crop_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QTimer>
#include <QtQml>
#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>

namespace tavik::test {

std::unique_ptr<AppState> bootedPeopleState()
{
    // Removed before the state is built, so bootstrap starts over an empty store rather than one
    // left by an earlier test.
    QDir(AppState::makeSupportFolder()).removeRecursively();
    auto state = std::make_unique<AppState>(
        [](const QString&, std::function<void(double)>, std::stop_token) -> std::shared_ptr<Classifier> {
            // Every load attempt fails here, so the tests never depend on a model being present.
            throw std::runtime_error("no model in these tests");
        });
    finish(state->bootstrap());
    // Waiting for the failed load to settle keeps it from changing the state while the test runs.
    spinUntil([&] { return !state->classifierLoading(); });
    return state;
}

bool spinUntil(const std::function<bool()>& done)
{
    // Waits for events (a timer wakes the loop now and then), never sleeps.
    QTimer tick;
    // The 10 ms timer posts events, so WaitForMoreEvents cannot block forever and done() is
    // checked again at least that often.
    tick.start(10);
    QElapsedTimer clock;
    clock.start();
    // The bound is 60 seconds. The result is a fresh call to done(), so a condition that became
    // true on the last pass still counts, and a timeout gives false.
    while (!done() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

namespace {
// waitFor never returns from a task that throws: the failure fails the test here instead.
QCoro::Task<> guarded(QCoro::Task<> task)
{
    // Any std::exception from the task becomes a non-fatal gtest failure, and the test goes on.
    try {
        co_await task;
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}
} // namespace

void finish(QCoro::Task<> task)
{
    // waitFor spins a nested event loop until the guarded task completes.
    QCoro::waitFor(guarded(std::move(task)));
}

qint64 addPhoto(AppDatabase& db, const QString& path)
{
    // The counter is shared by every call in the process, so each photo gets a distinct hash.
    static int counter = 0;
    // The counter is written in hex and left-padded with zeros to 64 characters. For example, the
    // 26th call gives 62 zeros followed by "1a".
    const QString sha = QStringLiteral("%1").arg(++counter, 64, 16, QLatin1Char('0'));
    // result() blocks until the store hands back the new file id.
    const qint64 id = db.upsertFile(sha, path, 10, 0, QStringLiteral("jpg"), QStringLiteral("image/jpeg"),
                            QStringLiteral("2030-01-01T00:00:00Z"), std::nullopt)
                          .result();
    recordAsScanned(db, id, path);
    return id;
}

qint64 addFace(AppDatabase& db, qint64 fileID, FaceBBox box, QList<float> embedding)
{
    // The face gets confidence 0.9, and waitForFinished makes sure the row exists before it is
    // read back.
    db.insertFaceObservations(fileID, { NewFaceObservation { box, std::move(embedding), 0.9 } }).waitForFinished();
    const auto faces = db.faceObservations(fileID).result();
    // Relies on the store listing the file's faces with the newest one last.
    return faces.last().id;
}

QList<float> atDistance(double d)
{
    // The vector is (cos, sin) with cos = 1 − d, so its dot product with (1, 0) is 1 − d. For
    // example, d = 0.05 gives c = 0.95 and 1 − 0.9025 = 0.0975, whose square root is about 0.312.
    const double c = 1.0 - d;
    // max(0, …) keeps sqrt defined when |c| > 1, that is, when d < 0 or d > 2.
    return { float(c), float(std::sqrt(std::max(0.0, 1.0 - c * c))) };
}

PeopleSeed::PeopleSeed(AppState* state)
    : m_state(state)
{
}

qint64 PeopleSeed::photo(const QString& name, int width, int height, double x, double y, double w, double h)
{
    // Uses TAVIK_TEST_ROOT when it is set and the system temp folder otherwise, with "/people"
    // appended.
    const QString folder = qEnvironmentVariable("TAVIK_TEST_ROOT", QDir::tempPath()) + QStringLiteral("/people");
    QDir().mkpath(folder);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(90, 90, 90));
    QPainter painter(&image);
    // The normalised box is scaled to pixels. For example, on a 100 × 50 image, x = 0.2 and w =
    // 0.5 give a rect from 20 to 70.
    painter.fillRect(QRectF(x * width, y * height, w * width, h * height), QColor(255, 0, 0));
    painter.end();
    const QString path = folder + QLatin1Char('/') + name;
    // Qt picks the image format from the file name's suffix.
    image.save(path);
    return addPhoto(*m_state->database(), path);
}

qint64 PeopleSeed::face(qint64 fileID, double x, double y, double w, double h, double distance)
{
    return addFace(*m_state->database(), fileID, { x, y, w, h }, atDistance(distance));
}

qint64 PeopleSeed::person(const QString& name)
{
    return m_state->database()->upsertPerson(name).result();
}

void PeopleSeed::tag(qint64 faceID, qint64 personID)
{
    m_state->database()->assignFace(faceID, personID, 1.0, AssignmentSource::Manual).waitForFinished();
}

void PeopleSeed::reloadPersons()
{
    finish(m_state->reloadPersons());
}

QVariant PeopleSeed::assignee(qint64 faceID) const
{
    // Returns a null QVariant both for a face that is not found and for one with no person
    // assigned.
    for (const auto& f : m_state->database()->allFaceObservations(true).result())
        if (f.id == faceID)
            return f.assignedPersonID ? QVariant(*f.assignedPersonID) : QVariant();
    return {};
}

qint64 PeopleSeed::samplePhoto(const QString& fixture)
{
    const QString folder = qEnvironmentVariable("TAVIK_TEST_ROOT", QDir::tempPath()) + QStringLiteral("/people");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + fixture;
    // QFile::copy refuses to overwrite an existing file, so a copy left by an earlier test is kept
    // as it is.
    QFile::copy(QStringLiteral(TAVIK_SOURCE_DIR "/tests/engine/fixtures/faces/") + fixture, path);
    return addPhoto(*m_state->database(), path);
}

void registerPeopleSeed()
{
    // The factory runs the first time QML asks for the singleton.
    qmlRegisterSingletonType<PeopleSeed>("Tavik.PeopleTest", 1, 0, "PeopleSeed", [](QQmlEngine* engine, QJSEngine*) {
        // qmlTypeId gives −1 when App is not registered, and then the seed is built with a null
        // state.
        const int app = qmlTypeId("Tavik.Core", 1, 0, "App");
        auto* state = app >= 0 ? engine->singletonInstance<AppState*>(app) : nullptr;
        return static_cast<QObject*>(new PeopleSeed(state));
    });
}

// Registered as soon as the application object exists, before any engine loads a test.
Q_COREAPP_STARTUP_FUNCTION(registerPeopleSeed)

} // namespace tavik::test

namespace tavik::test {

FaceCropService* faceCropServiceOf(QQmlEngine& engine, AppState* state)
{
    setUpQmlEngine(engine, state);
    // This is null when no "face" provider is set or it is not a FaceCropProvider, and the
    // function then returns null.
    auto* provider = dynamic_cast<FaceCropProvider*>(engine.imageProvider(QStringLiteral("face")));
    return provider ? provider->service() : nullptr;
}

} // namespace tavik::test

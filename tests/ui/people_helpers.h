#pragma once

// Shared helpers of the people view tests: a booted state over a fresh store (no model is
// ever loaded) and a few ways to fill it with photos, faces and people.

#include "app/state/app_state.h"
#include "model/faces.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

class QQmlEngine;
namespace tavik {
class FaceCropService;
}

namespace tavik::test {

std::unique_ptr<AppState> bootedPeopleState();

// Runs the event loop until `done` holds (or a generous bound passes).
bool spinUntil(const std::function<bool()>& done);

// Runs a task to its end on this thread's event loop.
void finish(QCoro::Task<> task);

// Adds a file with a fresh fake hash; returns its id.
qint64 addPhoto(AppDatabase& db, const QString& path);
// Adds one face to the file; returns the id the store gave it.
qint64 addFace(AppDatabase& db, qint64 fileID, FaceBBox box, QList<float> embedding = { 1.0f, 0.0f });
// A unit vector at cosine distance `d` from (1, 0).
QList<float> atDistance(double d);

// Sets up `engine` over the state as the window does and returns the face crop service
// behind its "face" image provider, or nothing when there is none.
FaceCropService* faceCropServiceOf(QQmlEngine& engine, AppState* state);

} // namespace tavik::test

namespace tavik::test {

// For the Quick tests: the "PeopleSeed" singleton of `import Tavik.PeopleTest`, which fills
// the state's store with generated photos, faces and people.
class PeopleSeed : public QObject {
    Q_OBJECT
public:
    explicit PeopleSeed(AppState* state);

    // A grey PNG of `width` x `height` pixels in the test's folder with the box (x, y, w, h,
    // normalised) painted red, added to the store; returns the file id.
    Q_INVOKABLE qint64 photo(const QString& name, int width, int height, double x, double y, double w, double h);
    // A face on the file at cosine distance `distance` from (1, 0); returns its id.
    Q_INVOKABLE qint64 face(qint64 fileID, double x, double y, double w, double h, double distance);
    Q_INVOKABLE qint64 person(const QString& name);
    Q_INVOKABLE void tag(qint64 faceID, qint64 personID);
    // Reloads the persons list (awaited), as the state does after its own changes.
    Q_INVOKABLE void reloadPersons();
    Q_INVOKABLE QVariant assignee(qint64 faceID) const;
    // Copies one of the face package's sample photos kept under tests/ into the test's folder
    // and adds it to the store; returns its id.
    Q_INVOKABLE qint64 samplePhoto(const QString& fixture);

private:
    AppState* m_state;
};

void registerPeopleSeed();

} // namespace tavik::test

#pragma once

// Shared helpers of the people view tests: a booted state over a fresh store (no model is
// ever loaded) and a few ways to fill it with photos, faces and people.

#include "app/state/app_state.h"
#include "model/faces.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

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

} // namespace tavik::test

#pragma once

// Helpers of the reviewer and apply sheet tests, beside ui_helpers.h: files and
// predictions written straight into the store, and running a state's task to its end.

#include "app/state/app_state.h"

#include <optional>

namespace tavik::test {

// bootedState() with an empty thumbnail cache as well.
std::unique_ptr<AppState> bootedStateWithoutThumbnails();
// Adds a file with a fake content hash; returns its id.
qint64 addFile(AppDatabase& db, const QString& path);
// Adds a current ok prediction with this confidence and caption.
void addPrediction(AppDatabase& db, qint64 fileID, double confidence, std::optional<QString> caption);
// Runs a task to its end (it must not throw).
void runTask(QCoro::Task<> task);
// Reloads the state's library and waits for it.
void reload(AppState& state);

} // namespace tavik::test

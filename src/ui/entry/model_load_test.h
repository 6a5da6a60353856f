#pragma once

// The "--test-mlx" mode: loads one model off the GUI thread while the GUI thread waits,
// and reports on standard error in "[mlx-test] ..." lines written straight to the file
// descriptor, unbuffered.

#include "app/state/app_state.h"

namespace tavik {

// Returns the exit status: 0 when the model loaded, 1 when the load failed.
int runModelLoadTest(const QString& modelID, const ClassifierFactory& factory);

// One line ("[mlx-test] " + text + newline) to standard error, as UTF-8 bytes.
void writeModelTestLine(const QString& text);

} // namespace tavik

#pragma once

// What several step screens do the same way.

#include "app/state/app_state.h"

namespace tavik::StepActions {

// Marks the step and moves the pipeline on.
void finish(PipelineModel* pipeline, PipelineStep step, StepStatus status);

// Clears the filter's decision (the list is not reloaded), empties the selection when
// asked, and opens the focus reviewer.
void openFocusReviewer(AppState& app, bool clearSelection);

} // namespace tavik::StepActions

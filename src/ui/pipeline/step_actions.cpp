/*
 * Holds two helpers shared by the step presenters: one finishes a step by marking it and then
 * advancing, the other opens the focus reviewer without a decision filter.
 */
#include "ui/pipeline/step_actions.h"

namespace tavik::StepActions {

void finish(PipelineModel* pipeline, PipelineStep step, StepStatus status)
{
    if (!pipeline)
        return;
    // The status is recorded before advancing, so the move on already sees this step as marked.
    pipeline->mark(step, status);
    pipeline->advance();
}

void openFocusReviewer(AppState& app, bool clearSelection)
{
    Filter filter = app.filter();
    filter.decision.reset();
    app.setFilter(filter);
    if (clearSelection)
        app.clearSelection();
    app.setFocusOpen(true);
}

} // namespace tavik::StepActions

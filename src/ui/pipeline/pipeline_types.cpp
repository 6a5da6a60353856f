/*
 * Registers each pipeline presenter class with QML as a creatable type under one module URI,
 * version 1.0, each under a name ending in "Presenter". A view that imports the module can only
 * create these types after this has run.
 */
#include "ui/pipeline/pipeline_types.h"

#include "ui/pipeline/apply_step.h"
#include "ui/pipeline/completion_landing.h"
#include "ui/pipeline/dedupe_step.h"
#include "ui/pipeline/ingest_step.h"
#include "ui/pipeline/model_badge.h"
#include "ui/pipeline/orientation_step.h"
#include "ui/pipeline/rename_step.h"
#include "ui/pipeline/timeline_bar.h"

#include <QtQml>

namespace tavik {

void registerPipelineTypes()
{
    // The views' import statement has to name this same URI and version.
    const char* uri = "Tavik.Core";
    qmlRegisterType<TimelineBar>(uri, 1, 0, "TimelineBarPresenter");
    qmlRegisterType<ModelBadge>(uri, 1, 0, "ModelBadgePresenter");
    qmlRegisterType<IngestStep>(uri, 1, 0, "IngestStepPresenter");
    qmlRegisterType<OrientationStep>(uri, 1, 0, "OrientationStepPresenter");
    qmlRegisterType<RenameStep>(uri, 1, 0, "RenameStepPresenter");
    qmlRegisterType<DedupeStep>(uri, 1, 0, "DedupeStepPresenter");
    qmlRegisterType<ApplyStep>(uri, 1, 0, "ApplyStepPresenter");
    qmlRegisterType<CompletionLanding>(uri, 1, 0, "CompletionLandingPresenter");
}

} // namespace tavik

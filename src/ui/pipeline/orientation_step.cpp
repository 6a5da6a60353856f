/*
 * Presents the orientation candidates. The tile model shows at most kMaxTiles rows of the app's
 * candidate model, while the count comes from the store's listing counts, so the two can differ.
 * The primary action either starts accepting every rotation or, with nothing rotated, finishes the
 * step. watch() follows the candidate, count and error signals and also reruns completeIfEmpty
 * when the library or the counts change. attached() runs the same check once, so the step closes
 * itself whenever it is current and nothing is rotated.
 */
#include "ui/pipeline/orientation_step.h"

#include "ui/pipeline/step_actions.h"

#include <algorithm>

namespace tavik {

OrientationStep::OrientationStep(QObject* parent)
    : AppPresenter(parent)
    , m_tiles(new FirstRowsModel(kMaxTiles, this))
{
}

QString OrientationStep::subtitleFor(qsizetype candidates)
{
    if (candidates == 0)
        return QStringLiteral("Nothing tilted. Skip ahead.");
    return QStringLiteral("We detected %1 image%2 that look rotated. Apply rotation will be done on the copy in the "
                          "organized folder — originals stay untouched.")
        .arg(candidates)
        .arg(candidates == 1 ? QString() : QStringLiteral("s"));
}

QString OrientationStep::moreTextFor(qsizetype candidates, std::optional<qsizetype> tiles)
{
    // With no tile count given, min(candidates, kMaxTiles) is assumed: 120 candidates leave 120 -
    // 50 = 70, "…and 70 more"; with 30 tiles given, 90 more; a result of 0 or below gives an empty
    // string.
    const qsizetype more = candidates - tiles.value_or(std::min<qsizetype>(candidates, kMaxTiles));
    return more > 0 ? QStringLiteral("…and %1 more").arg(more) : QString();
}

QString OrientationStep::badgeText(int degrees)
{
    return QStringLiteral("↻ %1°").arg(degrees);
}

int OrientationStep::count() const
{
    // Read from the store's counts rather than the tile model, so files past the tile cap are
    // counted too.
    return app() ? int(app()->listingCounts().rotated) : 0;
}

QString OrientationStep::primaryTitle() const
{
    return count() > 0 ? QStringLiteral("Accept all rotations") : QStringLiteral("Continue");
}

QString OrientationStep::errorText() const
{
    return app() ? app()->acceptAllError(PipelineStep::Orientation).value_or(QString()) : QString();
}

void OrientationStep::primary()
{
    if (!app())
        return;
    // With nothing rotated there is nothing to accept, so the step is marked Complete and the
    // pipeline advances directly.
    if (count() > 0)
        app()->startAcceptAllOrientation();
    else
        StepActions::finish(pipeline(), PipelineStep::Orientation, StepStatus::Complete);
}

void OrientationStep::review()
{
    if (app())
        StepActions::openFocusReviewer(*app(), true);
}

void OrientationStep::skip()
{
    if (app())
        app()->skipOrientation();
}

void OrientationStep::watch(AppState& app)
{
    follow(app.orientationCandidatesModel(), &RecordListModelBase::countChanged);
    follow(&app, &AppState::listingCountsChanged);
    follow(&app, &AppState::acceptAllErrorChanged);
    // The check runs again whenever the number of library items or candidates changes.
    connect(app.libraryModel(), &RecordListModelBase::countChanged, this, &OrientationStep::completeIfEmpty);
    connect(&app, &AppState::listingCountsChanged, this, &OrientationStep::completeIfEmpty);
}

void OrientationStep::recompute()
{
    QAbstractItemModel* source = app() ? app()->orientationCandidatesModel() : nullptr;
    // Compared first so that a recompute with the same app leaves the tiles' source as it is; with
    // no app the tiles lose their source.
    if (m_tiles->sourceModel() != source)
        m_tiles->setSourceModel(source);
}

void OrientationStep::attached()
{
    completeIfEmpty();
}

void OrientationStep::completeIfEmpty()
{
    PipelineModel* p = pipeline();
    // A count change while another step is shown must not advance the pipeline, so the check only
    // acts on the Orientation step itself.
    if (!p || count() > 0 || p->current() != PipelineStep::Orientation)
        return;
    StepActions::finish(p, PipelineStep::Orientation, StepStatus::Complete);
}

} // namespace tavik

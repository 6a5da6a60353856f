/*
 * Builds the timeline strip from the pipeline model. visibleSteps drops Dedupe when it is switched
 * off, pill() derives each step's mark and tone, and pills() flattens them into maps for QML. The
 * dedupe switch reads and writes the pipeline's own flag, and the counter reads the app's ingest
 * progress. watch() follows only ingestChanged.
 */
#include "ui/pipeline/timeline_bar.h"

#include <QVariantMap>

namespace tavik {

QList<PipelineStep> TimelineBar::visibleSteps(bool dedupeEnabled)
{
    QList<PipelineStep> steps;
    for (PipelineStep step : allPipelineSteps())
        if (dedupeEnabled || step != PipelineStep::Dedupe)
            steps.append(step);
    return steps;
}

TimelineBar::Pill TimelineBar::pill(
    PipelineStep step, PipelineStep current, const std::map<PipelineStep, StepStatus>& status)
{
    const auto found = status.find(step);
    // A step missing from the map counts as Pending, so it gets no mark and the Idle tone.
    const StepStatus s = found == status.end() ? StepStatus::Pending : found->second;
    Pill p { step, label(step).toUpper(), QString(), Tone::Idle };
    if (s == StepStatus::Complete) {
        p.mark = QStringLiteral("checkmark");
        p.tone = Tone::Done;
    } else if (s == StepStatus::Skipped) {
        p.mark = QStringLiteral("minus");
    }
    // Current is applied last, so it overrides Done: a complete step that is current keeps its
    // "checkmark" mark but takes the Current tone. A skipped step keeps Idle with "minus".
    if (step == current)
        p.tone = Tone::Current;
    return p;
}

QString TimelineBar::toneText(Tone tone)
{
    switch (tone) {
    case Tone::Current:
        return QStringLiteral("current");
    case Tone::Done:
        return QStringLiteral("done");
    case Tone::Idle:
        break;
    }
    return QStringLiteral("idle");
}

bool TimelineBar::counterShown(IngestPhase phase)
{
    // The counter is hidden both before a job starts and after it finishes; every other phase
    // shows it.
    return phase != IngestPhase::Idle && phase != IngestPhase::Done;
}

QList<TimelineBar::Pill> TimelineBar::pillList() const
{
    QList<Pill> list;
    const PipelineModel* p = pipeline();
    if (!p)
        return list;
    for (PipelineStep step : visibleSteps(p->dedupeEnabled()))
        list.append(pill(step, p->current(), p->status()));
    return list;
}

QVariantList TimelineBar::pills() const
{
    QVariantList list;
    for (const Pill& p : pillList())
        list.append(QVariantMap { { QStringLiteral("step"), toInt(p.step) }, { QStringLiteral("label"), p.label },
            { QStringLiteral("mark"), p.mark }, { QStringLiteral("tone"), toneText(p.tone) } });
    return list;
}

bool TimelineBar::dedupeEnabled() const
{
    return pipeline() && pipeline()->dedupeEnabled();
}

void TimelineBar::setDedupeEnabled(bool on)
{
    if (PipelineModel* p = pipeline())
        p->setDedupeEnabled(on);
}

bool TimelineBar::counterVisible() const
{
    return app() && counterShown(app()->ingest().phase);
}

QString TimelineBar::counterText() const
{
    if (!app())
        return {};
    const IngestProgress& ingest = app()->ingest();
    return QString::number(ingest.processed) + QStringLiteral(" / ") + QString::number(ingest.total);
}

void TimelineBar::select(int step)
{
    PipelineModel* p = pipeline();
    const auto s = pipelineStepFromInt(step);
    // An int that names no step, or a missing pipeline, is ignored.
    if (p && s)
        p->setCurrent(*s);
}

void TimelineBar::watch(AppState& app)
{
    follow(&app, &AppState::ingestChanged);
}

} // namespace tavik

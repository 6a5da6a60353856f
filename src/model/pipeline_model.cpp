/*
 * Holds which pipeline step is shown, each step's status and whether the dedupe step takes part,
 * with one change signal per property. The setters send their signal only on a real change, while
 * mark always sends statusChanged. advance moves current forward through setCurrent, skips Dedupe
 * when it is off, and stops at Apply.
 */
#include "model/pipeline_model.h"

namespace tavik {

PipelineModel::PipelineModel(QObject* parent)
    : QObject(parent)
{
    // Every step starts as Pending, so statusList has an entry for each step before any mark.
    for (PipelineStep step : allPipelineSteps())
        m_status[step] = StepStatus::Pending;
}

void PipelineModel::setCurrent(PipelineStep step)
{
    if (m_current == step)
        return;
    m_current = step;
    Q_EMIT currentChanged();
}

void PipelineModel::setDedupeEnabled(bool enabled)
{
    if (m_dedupeEnabled == enabled)
        return;
    m_dedupeEnabled = enabled;
    Q_EMIT dedupeEnabledChanged();
}

void PipelineModel::setStatus(std::map<PipelineStep, StepStatus> status)
{
    if (m_status == status)
        return;
    m_status = std::move(status);
    Q_EMIT statusChanged();
}

StepStatus PipelineModel::statusOf(PipelineStep step) const
{
    const auto it = m_status.find(step);
    // A map given to setStatus may lack some steps, and those read back as Pending.
    return it == m_status.end() ? StepStatus::Pending : it->second;
}

QVariantList PipelineModel::statusList() const
{
    QVariantList list;
    for (PipelineStep step : allPipelineSteps())
        list.append(QVariant::fromValue(statusOf(step)));
    return list;
}

void PipelineModel::mark(PipelineStep step, StepStatus status)
{
    m_status[step] = status;
    Q_EMIT statusChanged();
}

void PipelineModel::advance()
{
    switch (m_current) {
    case PipelineStep::Ingest: setCurrent(PipelineStep::Orientation); break;
    case PipelineStep::Orientation: setCurrent(PipelineStep::Rename); break;
    // With dedupe off, Rename goes straight to Apply.
    case PipelineStep::Rename: setCurrent(m_dedupeEnabled ? PipelineStep::Dedupe : PipelineStep::Apply); break;
    case PipelineStep::Dedupe: setCurrent(PipelineStep::Apply); break;
    case PipelineStep::Apply: break;
    }
}

} // namespace tavik

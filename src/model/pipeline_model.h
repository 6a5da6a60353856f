#pragma once

// Which pipeline step is shown, how far each step has got, and whether the duplicates
// step takes part. Lives on the GUI thread.

#include "model/enums.h"

#include <QObject>
#include <QVariantList>

#include <map>

namespace tavik {

class PipelineModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavik::PipelineStep current READ current WRITE setCurrent NOTIFY currentChanged)
    Q_PROPERTY(bool dedupeEnabled READ dedupeEnabled WRITE setDedupeEnabled NOTIFY dedupeEnabledChanged)
    // The status of every step in step order, for views.
    Q_PROPERTY(QVariantList statusList READ statusList NOTIFY statusChanged)

public:
    explicit PipelineModel(QObject* parent = nullptr);

    PipelineStep current() const { return m_current; }
    void setCurrent(PipelineStep step);

    bool dedupeEnabled() const { return m_dedupeEnabled; }
    void setDedupeEnabled(bool enabled);

    const std::map<PipelineStep, StepStatus>& status() const { return m_status; }
    void setStatus(std::map<PipelineStep, StepStatus> status);
    Q_INVOKABLE tavik::StepStatus statusOf(tavik::PipelineStep step) const;
    QVariantList statusList() const;

    // Always notifies, even when the step already had that state.
    Q_INVOKABLE void mark(tavik::PipelineStep step, tavik::StepStatus status);
    Q_INVOKABLE void advance();

Q_SIGNALS:
    void currentChanged();
    void dedupeEnabledChanged();
    void statusChanged();

private:
    PipelineStep m_current = PipelineStep::Ingest;
    std::map<PipelineStep, StepStatus> m_status;
    bool m_dedupeEnabled = false;
};

} // namespace tavik

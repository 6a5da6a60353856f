#pragma once

// The strip above the step screens: one pill per visible step with its mark and colours,
// the dedupe switch and the counter of a running scan or classification.

#include "ui/pipeline/app_presenter.h"

#include <QVariantList>

namespace tavik {

class TimelineBar : public AppPresenter {
    Q_OBJECT
    // One map per visible step, in order: step (int), label (upper-cased), mark ("checkmark",
    // "minus" or ""), tone ("current", "done" or "idle").
    Q_PROPERTY(QVariantList pills READ pills NOTIFY changed)
    Q_PROPERTY(bool dedupeEnabled READ dedupeEnabled WRITE setDedupeEnabled NOTIFY changed)
    Q_PROPERTY(bool counterVisible READ counterVisible NOTIFY changed)
    Q_PROPERTY(QString counterText READ counterText NOTIFY changed)

public:
    enum class Tone { Current, Done, Idle };
    struct Pill {
        PipelineStep step;
        QString label;
        QString mark;
        Tone tone;
        bool operator==(const Pill&) const = default;
    };

    using AppPresenter::AppPresenter;

    static QList<PipelineStep> visibleSteps(bool dedupeEnabled);
    // A step without an entry in `status` counts as pending; being current outranks done.
    static Pill pill(PipelineStep step, PipelineStep current, const std::map<PipelineStep, StepStatus>& status);
    static QString toneText(Tone tone);
    // Shown while a scan or classification is in one of its working phases.
    static bool counterShown(IngestPhase phase);

    QList<Pill> pillList() const;
    QVariantList pills() const;
    bool dedupeEnabled() const;
    void setDedupeEnabled(bool on);
    bool counterVisible() const;
    QString counterText() const;

    // Opens the step's screen; any visible step may be opened at any time.
    Q_INVOKABLE void select(int step);

protected:
    void watch(AppState& app) override;
};

} // namespace tavik

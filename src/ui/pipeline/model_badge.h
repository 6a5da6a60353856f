#pragma once

// The capsule beside the dedupe switch that says which classifier labels the photos: a
// model being loaded, the placeholder with its "Load Qwen" button, or the loaded model.

#include "ui/pipeline/app_presenter.h"

namespace tavik {

class ModelBadge : public AppPresenter {
    Q_OBJECT
    Q_PROPERTY(tavik::ModelBadge::State state READ state NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool loadOffered READ loadOffered NOTIFY changed)

public:
    enum class State { Loading, Stub, Real };
    Q_ENUM(State)

    // The button always loads this model, whatever the settings name.
    static QString buttonModelID();

    using AppPresenter::AppPresenter;

    // Loading outranks the placeholder, which is told by its kind, not by its id.
    static State stateFor(bool loading, bool isStub);
    // "Loading model… 42%": the fraction in whole percent, cut toward zero.
    static QString loadingText(double fraction);
    // The model id without any "mlx-community/".
    static QString shortName(const QString& modelID);

    State state() const;
    QString text() const;
    bool loadOffered() const { return state() == State::Stub; }

    Q_INVOKABLE void loadModel();

protected:
    void watch(AppState& app) override;
};

} // namespace tavik

/*
 * Turns the application's classifier state into the badge's state, text and load action. state()
 * picks one of three states from the loading and stub flags, text() formats the chosen state, and
 * watch() recomputes on the three classifier signals.
 */
#include "ui/pipeline/model_badge.h"

#include <algorithm>
#include <cmath>

namespace tavik {

QString ModelBadge::buttonModelID()
{
    return QStringLiteral("mlx-community/Qwen3-VL-4B-Instruct-8bit");
}

ModelBadge::State ModelBadge::stateFor(bool loading, bool isStub)
{
    if (loading)
        return State::Loading;
    return isStub ? State::Stub : State::Real;
}

// Example: 0.425 gives floor(42.5) = 42, so "Loading model… 42%"; 1.7 clamps to 1.0 and reads
// 100%, and -0.2 reads 0%.
QString ModelBadge::loadingText(double fraction)
{
    // A hair of slack so that 0.29 (28.999... after the product) still reads 29%.
    const int percent = int(std::floor(std::clamp(fraction, 0.0, 1.0) * 100 + 1e-9));
    return QStringLiteral("Loading model… %1%").arg(percent);
}

QString ModelBadge::shortName(const QString& modelID)
{
    return QString(modelID).remove(QStringLiteral("mlx-community/"));
}

ModelBadge::State ModelBadge::state() const
{
    // With no app the badge reads as the placeholder, and that is also what keeps text() from
    // reaching app() in its Loading and Real cases.
    if (!app())
        return State::Stub;
    return stateFor(app()->classifierLoading(), app()->classifierIsStub());
}

QString ModelBadge::text() const
{
    switch (state()) {
    case State::Loading:
        return loadingText(app()->classifierLoadProgress());
    case State::Stub:
        return QStringLiteral("Stub mode (random labels)");
    case State::Real:
        break;
    }
    return shortName(app()->classifierModelID());
}

void ModelBadge::loadModel()
{
    // Without an app the button does nothing; the id passed is always buttonModelID(), never the
    // configured model.
    if (app())
        app()->startLoadClassifier(buttonModelID());
}

void ModelBadge::watch(AppState& app)
{
    follow(&app, &AppState::classifierChanged);
    follow(&app, &AppState::classifierLoadingChanged);
    follow(&app, &AppState::classifierLoadProgressChanged);
}

} // namespace tavik

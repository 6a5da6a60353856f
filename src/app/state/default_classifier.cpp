/*
 * Supplies the application state's default classifier factory, which builds an MLX classifier for
 * a model id and passes on the progress callback and the stop token.
 */
#include "app/state/app_state.h"
#include "vlm/classifier/mlx_classifier.h"

namespace tavik {

ClassifierFactory AppState::defaultClassifierFactory()
{
    return [](const QString& modelID, std::function<void(double)> progress,
               std::stop_token stop) -> std::shared_ptr<Classifier> {
        return vlm::MLXClassifier::create(modelID, progress, std::move(stop));
    };
}

} // namespace tavik

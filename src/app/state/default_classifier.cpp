#include "app/state/app_state.h"
#include "model/errors.h"

namespace tavik {

ClassifierFactory AppState::defaultClassifierFactory()
{
    return [](const QString& modelID, std::function<void(double)>) -> std::shared_ptr<Classifier> {
        throw AppError(QStringLiteral("MLXClassifier"), 1,
            QStringLiteral("no vision-language model runtime in this build (asked for %1)").arg(modelID));
    };
}

} // namespace tavik

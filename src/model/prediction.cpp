#include "model/prediction.h"

namespace tavik {

DecisionKind Decisioner::decide(const Prediction& p, const Thresholds& t)
{
    if (p.confidence < t.skip)
        return DecisionKind::Skip;
    // Visible text usually means something worth a second look, unless it is a document.
    if (!p.ocrText.isEmpty() && p.category != QLatin1String("document"))
        return DecisionKind::Review;
    // A photo without a date would be filed badly by date.
    if (!p.dateGuess && (p.category == QLatin1String("photo") || p.category == QLatin1String("travel")))
        return DecisionKind::Review;
    if (p.confidence >= t.autoApply)
        return DecisionKind::Auto;
    return DecisionKind::Review;
}

} // namespace tavik

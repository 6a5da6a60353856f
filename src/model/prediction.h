#pragma once

// The typed form of one classifier answer, and the rule that turns it into a decision.
// Both live here because the store records predictions and the plan builder decides on them.

#include "model/enums.h"
#include "model/records.h"

#include <QString>
#include <optional>

namespace tavik {

struct Prediction {
    QString category;
    QString sublabel;
    QString caption;
    std::optional<QString> dateGuess;
    QString ocrText;
    double confidence = 0;
    int orientation = 0;

    bool operator==(const Prediction&) const = default;
};

class Decisioner {
public:
    // Yields only Auto, Review or Skip; the review threshold is not used.
    static DecisionKind decide(const Prediction& prediction, const Thresholds& thresholds);
};

} // namespace tavik

#pragma once

// Turns a classifier's free-text answer into a Prediction. Safe on any text.

#include "model/prediction.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tavik {

class ClassifyParser {
public:
    // The thirteen categories, in their fixed order.
    static const QStringList& categories();

    // The JSON object between the first "{" and the last "}"; none when there is no such
    // object. Missing or odd members get defaults, never an error.
    static std::optional<Prediction> parse(const QString& answer);
};

} // namespace tavik

#pragma once

// JSON form of the two decision enumerations the plan and its sidecars carry: the
// stored text, and a data error for any other text on the way back in.

#include "model/enums.h"

#include <QJsonValue>

#include <stdexcept>

namespace tavik {

class DataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QJsonValue toJson(DecisionKind v);
QJsonValue toJson(ReviewActionKind v);
DecisionKind decisionKindFromJson(const QJsonValue& v);         // throws DataError
ReviewActionKind reviewActionKindFromJson(const QJsonValue& v); // throws DataError

} // namespace tavik

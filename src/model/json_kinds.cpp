/*
 * Converts the two decision enumerations to their stored JSON text and back, throwing DataError
 * for a non-string value or an unknown text.
 */
#include "model/json_kinds.h"

namespace tavik {

QJsonValue toJson(DecisionKind v) { return toText(v); }
QJsonValue toJson(ReviewActionKind v) { return toText(v); }

DecisionKind decisionKindFromJson(const QJsonValue& v)
{
    if (auto d = v.isString() ? decisionKindFromText(v.toString()) : std::nullopt)
        return *d;
    // For a non-string value the message ends with empty text.
    throw DataError("Cannot initialize DecisionKind from invalid String value " + v.toString().toStdString());
}

ReviewActionKind reviewActionKindFromJson(const QJsonValue& v)
{
    if (auto r = v.isString() ? reviewActionKindFromText(v.toString()) : std::nullopt)
        return *r;
    throw DataError("Cannot initialize ReviewActionKind from invalid String value " + v.toString().toStdString());
}

} // namespace tavik

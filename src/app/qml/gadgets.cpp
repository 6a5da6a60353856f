/*
 * Out-of-line getters of the QML gadgets. Each optional field goes through optionalVariant, so an
 * absent value reaches QML as undefined. The candidate list is rebuilt on every read as a
 * QVariantList of wrapped candidates.
 */
#include "app/qml/gadgets.h"

#include "app/qml/record_list_model.h"

namespace tavik {

QVariant QmlIngestProgress::secondsPerItem() const
{
    return optionalVariant(value.secondsPerItem);
}
QVariant QmlFilter::category() const
{
    return optionalVariant(value.category);
}
QVariant QmlFilter::decision() const
{
    return optionalVariant(value.decision);
}
QVariant QmlFilter::personID() const
{
    return optionalVariant(value.personID);
}
QVariant QmlFilter::personName() const
{
    return optionalVariant(value.personName);
}

QVariantList QmlFaceSuggestions::candidates() const
{
    // A new list is built on each property read, keeping the record's own order.
    QVariantList list;
    for (const auto& c : value.candidates)
        list.append(QVariant::fromValue(QmlFaceCandidate { c }));
    return list;
}

QVariant QmlFaceObservation::detectQuality() const
{
    return optionalVariant(value.detectQuality);
}
QVariant QmlFaceObservation::assignedPersonID() const
{
    return optionalVariant(value.assignedPersonID);
}
QVariant QmlFaceObservation::assignmentSource() const
{
    return optionalVariant(value.assignmentSource);
}
QVariant QmlFaceObservation::assignmentConfidence() const
{
    return optionalVariant(value.assignmentConfidence);
}

} // namespace tavik

#pragma once

// Which unassigned faces look like a face just named, and the confidence of accepting one.

#include "model/faces.h"
#include "model/records.h"

#include <QList>

namespace tavik::FaceSuggestions {

// Faces other than `reference` and assigned to nobody whose cosine distance to it is at
// most `threshold` (a distance that is not a number never is), nearest first, ties in the
// order of `faces`, at most `limit`.
QList<PendingFaceSuggestions::Candidate> nearest(
    const FaceObservation& reference, const QList<FaceObservation>& faces, double threshold, qsizetype limit);

// 1 - distance / max(threshold, 0.001), never below 0.
double confidence(double distance, double threshold);

} // namespace tavik::FaceSuggestions

/*
 * Ranks the unassigned faces by their cosine distance to a reference face, then turns a distance
 * into a confidence that falls linearly to zero at the threshold.
 */
#include "app/state/face_suggestions.h"

#include <algorithm>
#include <cmath>

namespace tavik::FaceSuggestions {

QList<PendingFaceSuggestions::Candidate> nearest(
    const FaceObservation& reference, const QList<FaceObservation>& faces, double threshold, qsizetype limit)
{
    QList<PendingFaceSuggestions::Candidate> kept;
    for (const auto& face : faces) {
        if (face.id == reference.id || face.assignedPersonID)
            continue;
        const double d = FaceSimilarity::cosineDistance(reference.embedding, face.embedding);
        if (!std::isnan(d) && d <= threshold)
            kept.append({ face.id, face.fileID, face.bbox, d });
    }
    // The stable sort keeps faces at equal distance in their input order, so the cut to `limit`
    // always keeps the same faces.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.distance < b.distance; });
    if (kept.size() > limit)
        kept.resize(limit);
    return kept;
}

double confidence(double distance, double threshold)
{
    // The 0.001 floor keeps a zero or negative threshold from dividing by zero. For example,
    // distance 0.2 with threshold 0.4 gives 0.5.
    const double c = 1.0 - distance / std::max(threshold, 0.001);
    return c >= 0 ? c : 0.0;
}

} // namespace tavik::FaceSuggestions

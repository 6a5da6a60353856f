#pragma once

// The apply plan: one entry per file to copy into the organised folder. A plan lives only
// in memory for one apply; what reaches the disk is the sidecar beside every copy.

#include "model/enums.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

namespace tavik {

struct PlanEntry {
    qint64 fileID = 0;
    QString src;          // absolute path of the source, only ever read
    QString sha256;       // the source's content hash
    QString category;     // final category word
    QString sublabel;     // final sub-label
    QString renderedName; // new file name without extension, suffixes included
    QString ext;          // extension as the scan stored it
    QString dst;          // "<category folder>/<file name>.<ext>", relative to the output root
    double confidence = 0;
    DecisionKind decision = DecisionKind::None;
    int orientation = 0; // degrees clockwise to stand upright
    bool isBack = false; // a scanned back side filed beside its front

    bool operator==(const PlanEntry&) const = default;

    QJsonObject toJson() const;
    // Throws DataError when a required key is missing or has the wrong type.
    static PlanEntry fromJson(const QJsonObject& object);
};

struct Plan {
    QString planID;      // upper-case UUID
    QString generatedAt; // ISO 8601, UTC, "Z"
    QString root;        // the output folder the plan was built for
    QList<PlanEntry> entries;
    QMap<QString, qint64> stats; // "total", "auto", "accept", "review", "skip", "skipped_via_review"

    bool operator==(const Plan&) const = default;

    QJsonObject toJson() const;
    static Plan fromJson(const QJsonObject& object); // throws DataError

    static QString newPlanID();
};

namespace Sidecar {
// The sidecar text of a copy: the entry's JSON form plus "applied_rotation", keys sorted,
// one per line. Throws DataError when the entry does not survive its own round trip.
QByteArray encode(const PlanEntry& entry, int appliedRotation);
} // namespace Sidecar

} // namespace tavik

#pragma once

// Texts of the scan and classify job cards: titles, progress messages, the remaining
// time and the Stop label.

#include "model/records.h"

#include <QString>
#include <optional>

namespace tavik {

enum class JobCardKind { Scan, Classify };

namespace JobCardRules {

QString title(JobCardKind kind, const QString& modelID);
QString subtitle(JobCardKind kind);
QString progressMessage(JobCardKind kind, const IngestProgress& ingest);
// The bar's total: the walk reports 0 until it knows, which still draws as 0 of 1.
qint64 progressTotal(const IngestProgress& ingest);
QString stopLabel(bool canceling);

// "≈ <time> left · <rate>", or nothing without a measured rate or with nothing left.
std::optional<QString> remainingEta(const IngestProgress& ingest);
// A short duration: "59s", "1m 59s", "1.0 hr".
QString formatDuration(double seconds);

} // namespace JobCardRules

} // namespace tavik

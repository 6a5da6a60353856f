/*
 * Pure text formatting for the job cards, from an IngestProgress and the card kind. It keeps no
 * state, so the presenter calls these functions on every property read.
 */
#include "ui/hub/job_card_rules.h"

#include "ui/format/number_text.h"

#include <algorithm>
#include <cmath>

namespace tavik::JobCardRules {

QString title(JobCardKind kind, const QString& modelID)
{
    if (kind == JobCardKind::Scan)
        return QStringLiteral("Scanning your folder");
    return QStringLiteral("Classifying with ") + modelID;
}

QString subtitle(JobCardKind kind)
{
    if (kind == JobCardKind::Scan)
        return QStringLiteral("Walking, hashing, and making thumbnails. No model is running yet.");
    return QStringLiteral("Calling the vision model on each photo. You can stop any time and resume later.");
}

QString progressMessage(JobCardKind kind, const IngestProgress& ingest)
{
    if (kind == JobCardKind::Classify)
        return ingest.message;
    // The scan card prefixes the message with its phase's text; the classify card shows the
    // message alone.
    return toText(ingest.phase) + QStringLiteral(" — ") + ingest.message;
}

qint64 progressTotal(const IngestProgress& ingest)
{
    // A negative total also draws as 1.
    return std::max<qint64>(ingest.total, 1);
}

QString stopLabel(bool canceling)
{
    return canceling ? QStringLiteral("Stopping…") : QStringLiteral("Stop");
}

std::optional<QString> remainingEta(const IngestProgress& ingest)
{
    if (!ingest.secondsPerItem)
        return std::nullopt;
    // Example: a total of 100, 40 processed and 2.5 seconds per item leave 60 items, or 150
    // seconds, shown as "≈ 2m 30s left · 2.5s/img".
    const qint64 remaining = ingest.total - ingest.processed;
    if (remaining <= 0)
        return std::nullopt;
    const double rate = *ingest.secondsPerItem;
    return QStringLiteral("≈ %1 left · %2s/img")
        .arg(formatDuration(rate * double(remaining)), NumberText::fixed(rate, 1));
}

QString formatDuration(double s)
{
    if (s < 60)
        return QStringLiteral("%1s").arg(qint64(std::trunc(s)));
    // Both parts are truncated: 119.7 seconds give "1m 59s".
    if (s < 3600)
        return QStringLiteral("%1m %2s").arg(qint64(std::trunc(s / 60))).arg(qint64(std::trunc(std::fmod(s, 60))));
    return NumberText::fixed(s / 3600, 1) + QStringLiteral(" hr");
}

} // namespace tavik::JobCardRules

#pragma once

// The texts of the people views. Counts are plain decimal digits, never grouped.

#include "app/state/job_tally.h"

#include <QString>
#include <optional>

namespace tavik::PeopleTexts {

// "1 face", "0 faces", "12 faces".
QString faces(qint64 n);
// "1 photo", "3 photos".
QString photos(qint64 n);
// "<processed>/<total>" of the face job.
QString progressCount(qint64 processed, qint64 total);
QString detectButton(bool needsIndex);
QString detectHint(bool needsIndex);
// The hint after the last face detection of this session, when it did not search every
// photo: what a Stop left and what could not be read; otherwise the plain hint above.
QString detectHint(bool needsIndex, const std::optional<JobTally>& lastRun);
// The line under the lists when no untagged face is shown.
QString emptyUntagged(bool anyPerson);
QString mergeTitle(const QString& name, const QString& target);
QString mergeMessage(const QString& name, qint64 faceCount, const QString& target);
QString suggestionTitle(const QString& personName);
QString candidates(qint64 n);
QString confirm(qint64 checked);
// Two decimals with a point, as "%.2f" writes it.
QString distance(double d);
QString noPhotosFor(const QString& name);

} // namespace tavik::PeopleTexts

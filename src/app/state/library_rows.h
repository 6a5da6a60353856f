#pragma once

// What a decision changes in the list the state holds, without reading the listing again:
// the rows of the decided files, read before and after the writes, give the new counts and
// the rows to replace, drop or add. The same as a full reload would give for them, at the
// cost of a read of those files alone.

#include "model/records.h"
#include "store/app_database.h"

#include <QList>

namespace tavik::LibraryRows {

// Adds (sign +1) or takes away (-1) what one listed row counts in `counts`.
void tally(AppDatabase::ListingCounts& counts, const LibraryItem& row, int sign);

// `counts` with the rows `before` replaced by the rows `after`.
AppDatabase::ListingCounts recounted(
    AppDatabase::ListingCounts counts, const QList<LibraryItem>& before, const QList<LibraryItem>& after);

// `items` (ascending id) with the fresh rows of some files: a listed row takes its fresh
// fields, or leaves when its decision no longer passes `filter.decision`; a row not listed
// that now passes it comes in at its place when its id lies within the listing's window
// (`windowEnd`: the last id the capped listing read, none when it read every matching row),
// as a full reload would list it.
QList<LibraryItem> merged(
    QList<LibraryItem> items, const Filter& filter, const QList<LibraryItem>& fresh, std::optional<qint64> windowEnd);

} // namespace tavik::LibraryRows

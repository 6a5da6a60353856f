#pragma once

// One row of the library listing as a LibraryItem, with the list's own decision: shared by
// the full listing and the reads of single rows, so both always give the same item.

#include "model/records.h"
#include "store/sqlite/row.h"

#include <optional>

namespace tavik::ListingRow {

// Below this confidence an unreviewed file is decided skip; from this one on, auto.
inline constexpr double kSkipBelow = 0.3;
inline constexpr double kAutoFrom = 0.85;

// Fixed limits, deliberately independent of the user's thresholds (the plan builder
// decides with those).
DecisionKind decisionOf(std::optional<double> confidence, std::optional<ReviewActionKind> action);

// A row of a statement built on Statements::libraryListing().
LibraryItem itemOf(const Row& row);

} // namespace tavik::ListingRow

/*
 * Keeps the held listing and its counts in step with a decision, using the decided files' rows
 * read before and after the writes. `recounted` takes away each old row's share and adds each new
 * row's share. `merged` patches the id-sorted item list where a full reload would otherwise be
 * needed.
 */
#include "app/state/library_rows.h"

#include <QHash>
#include <algorithm>

namespace tavik::LibraryRows {

void tally(AppDatabase::ListingCounts& counts, const LibraryItem& row, int sign)
{
    // The rules of the store's own count over the listing.
    if (row.orientation != 0)
        counts.rotated += sign;
    // A row counts as undecided only while it has no review action and its decision is not Skip.
    if (!row.lastReviewAction && row.decision != DecisionKind::Skip)
        counts.undecided += sign;
    switch (row.decision) {
    case DecisionKind::Auto:
        counts.decidedAuto += sign;
        break;
    case DecisionKind::Review:
        counts.decidedReview += sign;
        break;
    case DecisionKind::Skip:
        counts.decidedSkip += sign;
        break;
    case DecisionKind::Accept:
        counts.decidedAccept += sign;
        break;
    case DecisionKind::None:
        counts.undecidable += sign;
        break;
    }
}

AppDatabase::ListingCounts recounted(
    AppDatabase::ListingCounts counts, const QList<LibraryItem>& before, const QList<LibraryItem>& after)
{
    for (const LibraryItem& row : before)
        tally(counts, row, -1);
    for (const LibraryItem& row : after)
        tally(counts, row, +1);
    return counts;
}

QList<LibraryItem> merged(
    QList<LibraryItem> items, const Filter& filter, const QList<LibraryItem>& fresh, std::optional<qint64> windowEnd)
{
    const auto passes = [&](const LibraryItem& row) { return !filter.decision || row.decision == *filter.decision; };
    const auto byID = [](const LibraryItem& a, qint64 id) { return a.id < id; };
    for (const LibraryItem& row : fresh) {
        // The binary search needs `items` in ascending id order. Inserting at the found position
        // keeps that order for the fresh rows that follow.
        const auto at = std::lower_bound(items.begin(), items.end(), row.id, byID);
        const bool listed = at != items.end() && at->id == row.id;
        if (listed && passes(row))
            *at = row;
        else if (listed)
            items.erase(at);
        else if (passes(row) && (!windowEnd || row.id <= *windowEnd))
            items.insert(at, row);
    }
    return items;
}

} // namespace tavik::LibraryRows

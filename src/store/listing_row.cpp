/*
 * Turns one row of the library listing into a LibraryItem and gives it the list's decision. itemOf
 * reads the columns and parses the newest review action, if any. It then passes the stored
 * confidence and action to decisionOf, so the decision always matches the fields the item carries.
 */
#include "store/listing_row.h"

namespace tavik::ListingRow {

DecisionKind decisionOf(std::optional<double> confidence, std::optional<ReviewActionKind> action)
{
    // A review action comes before confidence: an Override on a 0.1-confidence file still gives
    // Accept. Any other action, or none, falls through to the confidence checks.
    if (action == ReviewActionKind::Accept || action == ReviewActionKind::Override)
        return DecisionKind::Accept;
    if (action == ReviewActionKind::Skip)
        return DecisionKind::Skip;
    if (!confidence)
        return DecisionKind::None;
    // With the limits 0.3 and 0.85: 0.29 gives Skip, 0.3 gives Review, 0.84 gives Review and 0.85
    // gives Auto.
    if (*confidence < kSkipBelow)
        return DecisionKind::Skip;
    if (*confidence >= kAutoFrom)
        return DecisionKind::Auto;
    return DecisionKind::Review;
}

LibraryItem itemOf(const Row& row)
{
    LibraryItem item;
    item.id = row.int64(u"id");
    item.sourcePath = row.text(u"source_path");
    item.ext = row.text(u"ext");
    item.sha256 = row.text(u"sha256");
    item.category = row.optionalText(u"category");
    item.sublabel = row.optionalText(u"sublabel");
    item.caption = row.optionalText(u"caption");
    item.dateGuess = row.optionalText(u"date_guess");
    item.ocrText = row.optionalText(u"ocr_text");
    item.confidence = row.optionalReal(u"confidence");
    // A NULL orientation reads as 0.
    item.orientation = int(row.optionalInt64(u"orientation").value_or(0));
    if (const auto action = row.optionalText(u"review_action"))
        item.lastReviewAction = reviewActionKindFromText(*action);
    item.decision = decisionOf(item.confidence, item.lastReviewAction);
    return item;
}

} // namespace tavik::ListingRow

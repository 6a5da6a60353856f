#pragma once

// One decision of the person, as the store sees it: its review rows (and the duplicate
// roles of the dedupe step), with what the undo stack and the list need read in the same
// transaction, so none of it can disagree with what was written.

#include "model/enums.h"
#include "model/records.h"
#include "store/app_database.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

namespace tavik::ReviewQueries {

struct DecisionWrite {
    // One review row per entry, in order.
    QList<std::pair<qint64, ReviewActionKind>> actions;
    std::optional<QString> category;
    std::optional<QString> sublabel;
    // "keep" or "duplicate" for each file, written before the review rows.
    QList<std::pair<qint64, QString>> roles;
    // Read each acted-on file's newest action before the writes (for an undo step).
    bool readPrevious = false;
    // Read the listing rows of the acted-on files, before and after the writes, with this
    // filter (see WindowQueries::libraryRows).
    std::optional<Filter> rowsFilter;
};

struct DecisionRecord {
    // In the order of the actions; nothing for a file without an action.
    QList<std::optional<ReviewActionKind>> previous;
    QList<LibraryItem> rowsBefore;
    QList<LibraryItem> rowsAfter;
};

// Every write of the decision in one transaction: all of them or, when one fails, none
// (the future then fails with the store's error).
QFuture<DecisionRecord> record(const std::shared_ptr<AppDatabase>& db, DecisionWrite write);

} // namespace tavik::ReviewQueries

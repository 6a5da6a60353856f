#pragma once

// Reads the window runs on a few known files instead of the whole listing: after a
// decision the list refreshes only the rows it changed.

#include "model/records.h"
#include "store/app_database.h"
#include "store/statements.h"

#include <QFuture>
#include <QList>
#include <memory>

namespace tavik::WindowQueries {

// The rows the uncapped listing gives for `filter` (decision and person name take no
// part, as there) among `fileIDs`, by ascending id: exactly what a full reload would read
// for them. Ids that do not match, or are missing, have no row. One read, looked up by id.
QFuture<QList<LibraryItem>> libraryRows(const std::shared_ptr<AppDatabase>& db, Filter filter, QList<qint64> fileIDs);
// The same inside a block that already runs on the store's connection (a decision reads
// its rows in its own write).
QList<LibraryItem> libraryRows(Connection& c, const Filter& filter, const QList<qint64>& fileIDs);

// The statement behind libraryRows(), for its plan.
Statements::Statement libraryRowsStatement(const Filter& filter, const QList<qint64>& fileIDs);

// Which files of the uncapped listing an operation over every matching file acts on.
enum class Matching {
    All,
    Rotated, // the model found them rotated
    Undecided, // no review action, and a decision other than skip
};

// The ids of the listing's rows for `filter` that are `which`, ascending: what the bulk
// accepts and select-all act on, without holding a million rows to pick them from.
QFuture<QList<qint64>> matchingFileIDs(const std::shared_ptr<AppDatabase>& db, Filter filter, Matching which);

} // namespace tavik::WindowQueries

#pragma once

// Reads of the review log that only the undo stack needs.

#include "model/enums.h"
#include "store/app_database.h"

#include <QFuture>
#include <QList>
#include <memory>
#include <optional>

namespace tavik::ReviewQueries {

// The newest review action of each file, in the order of `fileIDs` (nothing for a file
// without one). One read block; ties within a second go to the later row.
QFuture<QList<std::optional<ReviewActionKind>>> latestActions(
    const std::shared_ptr<AppDatabase>& db, QList<qint64> fileIDs);

} // namespace tavik::ReviewQueries

/*
 * Wraps the uncapped library listing in an outer SELECT. That outer query keeps either the rows
 * with the given ids or the rows whose listing columns meet a condition, and the wrapped statement
 * runs on the store's connection. The connection form of libraryRows runs inside a block the
 * caller already holds, and the database form schedules it as a read. matchingFileIDs always
 * schedules its own read.
 */
#include "store/window_queries.h"

#include "store/listing_row.h"
#include "store/statements.h"

#include <QStringList>

namespace tavik::WindowQueries {

Statements::Statement libraryRowsStatement(const Filter& filter, const QList<qint64>& fileIDs)
{
    QStringList numbers;
    numbers.reserve(fileIDs.size());
    // Each id becomes decimal text inside one JSON array such as [3,17,42], bound as a single
    // argument, so the statement text is the same for any number of ids.
    for (qint64 id : fileIDs)
        numbers << QString::number(id);
    // The listing itself, narrowed by id: SQLite pushes the outer condition down to
    // `files`, whose rowid it looks each id up by. The ids travel as one JSON array.
    Statements::Statement s = Statements::libraryListing(filter, false);
    s.sql = QStringLiteral("SELECT * FROM (\n") + s.sql
        + QStringLiteral("\n) WHERE id IN (SELECT value FROM json_each(?))\nORDER BY id");
    s.args << QStringLiteral("[") + numbers.join(QLatin1Char(',')) + QStringLiteral("]");
    return s;
}

QList<LibraryItem> libraryRows(Connection& c, const Filter& filter, const QList<qint64>& fileIDs)
{
    QList<LibraryItem> items;
    // An empty id list returns at once and runs no query.
    if (fileIDs.isEmpty())
        return items;
    const Statements::Statement statement = libraryRowsStatement(filter, fileIDs);
    c.forEachRow(statement.sql, statement.args, [&](const Row& row) {
        items.append(ListingRow::itemOf(row));
        return true;
    });
    return items;
}

QFuture<QList<LibraryItem>> libraryRows(const std::shared_ptr<AppDatabase>& db, Filter filter, QList<qint64> fileIDs)
{
    return db->read(
        [filter = std::move(filter), ids = std::move(fileIDs)](Connection& c) { return libraryRows(c, filter, ids); });
}

QFuture<QList<qint64>> matchingFileIDs(const std::shared_ptr<AppDatabase>& db, Filter filter, Matching which)
{
    return db->read([filter = std::move(filter), which](Connection& c) {
        // The conditions are ListingRow::decisionOf() and the counts' rules over the listing's columns.
        QString condition = QStringLiteral("1=1");
        switch (which) {
        case Matching::All:
            // For All the condition stays 1=1, so every listing row is kept.
            break;
        case Matching::Rotated:
            condition = QStringLiteral("COALESCE(orientation, 0) <> 0");
            break;
        case Matching::Undecided:
            // kSkipBelow is written with 17 significant digits so the SQL threshold equals the C++
            // double, and a NULL confidence counts as not skipped.
            condition = QStringLiteral("review_action IS NULL AND (confidence IS NULL OR confidence >= %1)")
                            .arg(QString::number(ListingRow::kSkipBelow, 'g', 17));
            break;
        }
        const Statements::Statement listing = Statements::libraryListing(filter, false);
        QList<qint64> ids;
        c.forEachRow(QStringLiteral("SELECT id FROM (\n") + listing.sql + QStringLiteral("\n) WHERE ") + condition
                + QStringLiteral("\nORDER BY id"),
            listing.args, [&](const Row& row) {
                ids.append(row.int64(u"id"));
                return true;
            });
        return ids;
    });
}

} // namespace tavik::WindowQueries

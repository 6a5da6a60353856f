/*
 * Writes one review decision inside a single write block of the store, and reads in that same
 * block what the undo stack and the list need. The steps run in this order: previous actions, rows
 * before, duplicate roles, review rows, rows after. So the previous actions and the before rows
 * see the store as it was, and the after rows see every write.
 */
#include "app/state/review_queries.h"

#include "store/statements.h"
#include "store/timestamp.h"
#include "store/window_queries.h"

namespace tavik::ReviewQueries {
namespace {

std::optional<ReviewActionKind> latestAction(Connection& c, qint64 fileID)
{
    // Ties within a second go to the later row.
    const auto text = c.fetchText(QStringLiteral("SELECT action FROM review_actions WHERE file_id = ?\n"
                                                 "ORDER BY created_at DESC, id DESC LIMIT 1"),
        { fileID });
    // A file with no review row gives nothing; otherwise the stored text is turned back into an
    // action kind.
    return text ? reviewActionKindFromText(*text) : std::nullopt;
}

} // namespace

QFuture<DecisionRecord> record(const std::shared_ptr<AppDatabase>& db, DecisionWrite write)
{
    return db->write([write = std::move(write)](Connection& c) {
        DecisionRecord out;
        QList<qint64> ids;
        ids.reserve(write.actions.size());
        for (const auto& action : write.actions)
            ids.append(action.first);
        if (write.readPrevious) {
            out.previous.reserve(ids.size());
            for (qint64 id : ids)
                out.previous.append(latestAction(c, id));
        }
        if (write.rowsFilter)
            out.rowsBefore = WindowQueries::libraryRows(c, *write.rowsFilter, ids);
        for (const auto& [fileID, role] : write.roles)
            c.execute(QLatin1String(Statements::kSetDuplicateRole), { role, fileID });
        // One timestamp is taken for the whole decision, so every review row it inserts shares the
        // same created_at.
        const QString now = Timestamp::now();
        for (const auto& [fileID, kind] : write.actions) {
            // Each review row carries whatever kNewestPrediction returns for its file at the
            // moment of the write.
            const auto prediction = c.fetchInt64(QLatin1String(Statements::kNewestPrediction), { fileID });
            c.execute(QLatin1String(Statements::kInsertReview),
                { fileID, prediction, toText(kind), write.category, write.sublabel, std::nullopt, std::nullopt, "app",
                    now });
        }
        if (write.rowsFilter)
            out.rowsAfter = WindowQueries::libraryRows(c, *write.rowsFilter, ids);
        return out;
    });
}

} // namespace tavik::ReviewQueries

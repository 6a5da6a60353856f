#include "app/state/review_queries.h"

namespace tavik::ReviewQueries {

QFuture<QList<std::optional<ReviewActionKind>>> latestActions(
    const std::shared_ptr<AppDatabase>& db, QList<qint64> fileIDs)
{
    return db->read([ids = std::move(fileIDs)](Connection& c) {
        QList<std::optional<ReviewActionKind>> out;
        out.reserve(ids.size());
        for (qint64 id : ids) {
            const auto text = c.fetchText(QStringLiteral("SELECT action FROM review_actions WHERE file_id = ?\n"
                                                         "ORDER BY created_at DESC, id DESC LIMIT 1"),
                { id });
            out.append(text ? reviewActionKindFromText(*text) : std::nullopt);
        }
        return out;
    });
}

} // namespace tavik::ReviewQueries

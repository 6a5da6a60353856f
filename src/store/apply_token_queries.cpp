// The apply runs' tokens of AppDatabase.

#include "store/app_database.h"

namespace tavik {

QFuture<void> AppDatabase::recordApplyToken(qint64 runID, QString token, QString owner)
{
    // Each token is its own write, and its run id lets applyTokens join it to that run's row.
    return write([=](Connection& c) {
        c.execute(
            QStringLiteral("INSERT INTO apply_tokens(token, run_id, owner) VALUES (?, ?, ?)"), { token, runID, owner });
    });
}

QFuture<QList<AppDatabase::ApplyToken>> AppDatabase::applyTokens()
{
    return read([](Connection& c) {
        QList<ApplyToken> out;
        // The LEFT JOIN keeps a token whose run row is gone, and its NULL finished_at makes it
        // count as not ended. Ascending token id gives the oldest first.
        c.forEachRow(QStringLiteral("SELECT t.token, t.owner, r.finished_at IS NOT NULL AS ended\n"
                                    "FROM apply_tokens t LEFT JOIN runs r ON r.id = t.run_id ORDER BY t.id"),
            {}, [&](const Row& row) {
                out.append({ row.text(u"token"), row.text(u"owner"), row.int64(u"ended") != 0 });
                return true;
            });
        return out;
    });
}

} // namespace tavik

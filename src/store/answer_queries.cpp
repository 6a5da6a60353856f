#include "store/answer_queries.h"

namespace tavik::AnswerQueries {

QString newestRunSql()
{
    // The runs table holds one row per job, and the newest is at the end of the rowid: a
    // backward walk stops at the first classification run.
    return QStringLiteral("SELECT id FROM runs WHERE kind = 'process' ORDER BY id DESC LIMIT 1");
}

QString answersOfRunSql()
{
    // Counted in idx_pred_run_status (run_id, status), which covers it: no table row read.
    return QStringLiteral("SELECT COUNT(*),\n"
                          "       COUNT(*) FILTER (WHERE status = 'ok'),\n"
                          "       COUNT(*) FILTER (WHERE status = 'parse_error')\n"
                          "FROM predictions INDEXED BY idx_pred_run_status WHERE run_id = ?");
}

QFuture<ClassifyAnswers> newestClassification(AppDatabase& db)
{
    return db.read([](Connection& c) {
        ClassifyAnswers answers;
        const std::optional<qint64> run = c.fetchInt64(newestRunSql());
        if (!run)
            return answers;
        const Row row = c.fetchOne(answersOfRunSql(), { *run }).value();
        answers.total = Row::toInt64(row.at(0)).value_or(0);
        answers.readable = Row::toInt64(row.at(1)).value_or(0);
        answers.unreadable = Row::toInt64(row.at(2)).value_or(0);
        return answers;
    });
}

} // namespace tavik::AnswerQueries

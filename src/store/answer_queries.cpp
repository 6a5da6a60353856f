#include "store/answer_queries.h"

namespace tavik::AnswerQueries {

QString newestRunSql()
{
    // The runs table holds one row per job, and the newest is at the end of the rowid: a
    // backward walk stops at the first classification run.
    return QStringLiteral("SELECT id FROM runs WHERE kind = 'process' ORDER BY id DESC LIMIT 1");
}

QString anyReadableSql()
{
    // One probe of idx_pred_run_status (run_id, status).
    return QStringLiteral("SELECT EXISTS (SELECT 1 FROM predictions INDEXED BY idx_pred_run_status\n"
                          "               WHERE run_id = ? AND status = 'ok')");
}

QString answersOfRunSql()
{
    // Counted in idx_pred_run_status, which covers it: no table row is read.
    return QStringLiteral("SELECT COUNT(*), COUNT(*) FILTER (WHERE status = 'parse_error')\n"
                          "FROM predictions INDEXED BY idx_pred_run_status WHERE run_id = ?");
}

QFuture<ClassifyAnswers> newestClassification(AppDatabase& db)
{
    return db.read([](Connection& c) {
        ClassifyAnswers answers;
        const std::optional<qint64> run = c.fetchInt64(newestRunSql());
        if (!run)
            return answers;
        answers.anyReadable = c.fetchInt64(anyReadableSql(), { *run }).value_or(0) != 0;
        if (answers.anyReadable)
            return answers;
        const Row row = c.fetchOne(answersOfRunSql(), { *run }).value();
        answers.total = Row::toInt64(row.at(0)).value_or(0);
        answers.unreadable = Row::toInt64(row.at(1)).value_or(0);
        return answers;
    });
}

} // namespace tavik::AnswerQueries

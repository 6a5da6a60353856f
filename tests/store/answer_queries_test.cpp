// How the newest classification's answers went, read back from the store.
#include "store/answer_queries.h"
#include "store_helpers.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

using namespace test;
using AnswerQueries::ClassifyAnswers;

TEST(AnswerQueries, CountsTheNewestClassificationRunOnly)
{
    StoreFixture f;
    EXPECT_EQ(await(AnswerQueries::newestClassification(*f.db)), ClassifyAnswers {});

    const qint64 a = f.addFile(QStringLiteral("/s/a.jpg"), 1);
    const qint64 b = f.addFile(QStringLiteral("/s/b.jpg"), 2);
    const qint64 c = f.addFile(QStringLiteral("/s/c.jpg"), 3);
    const qint64 older = f.addRun();
    for (qint64 file : { a, b, c })
        f.addPrediction(file, older, QStringLiteral("2026-05-01T00:00:00Z"), 0.9);
    // Answers were read: nothing is counted.
    EXPECT_EQ(await(AnswerQueries::newestClassification(*f.db)), (ClassifyAnswers { true, 0, 0 }));

    // A newer run whose answers mostly did not parse; a scan and an apply run after it
    // are not classifications.
    const qint64 newer = f.addRun();
    f.addPrediction(a, newer, QStringLiteral("2026-05-02T00:00:00Z"), std::nullopt, QStringLiteral("real"),
        QStringLiteral("parse_error"));
    f.addPrediction(b, newer, QStringLiteral("2026-05-02T00:00:00Z"), std::nullopt, QStringLiteral("real"),
        QStringLiteral("parse_error"));
    f.addPrediction(c, newer, QStringLiteral("2026-05-02T00:00:00Z"), std::nullopt, QStringLiteral("real"),
        QStringLiteral("vlm_error"));
    await(f.db->startRun(QStringLiteral("scan")));
    await(f.db->startRun(QStringLiteral("apply")));
    EXPECT_EQ(await(AnswerQueries::newestClassification(*f.db)), (ClassifyAnswers { false, 3, 2 }));
}

// Every read is planned on an index: the runs walked back from the newest by rowid, the
// probe for a read answer and the count in idx_pred_run_status, no table row read.
TEST(AnswerQueries, PlansUseTheirIndexes)
{
    StoreFixture f;
    const auto plan = [&](const QString& sql, const SqlArgs& args) {
        return await(f.db->read([=](Connection& c) {
            QStringList details;
            for (const Row& r : c.fetchAll(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, args))
                details << r.text(u"detail");
            return details.join(u'\n');
        }));
    };
    const QString runs = plan(AnswerQueries::newestRunSql(), {});
    EXPECT_TRUE(runs.contains(QStringLiteral("SCAN runs"))) << runs.toStdString();
    EXPECT_FALSE(runs.contains(QStringLiteral("TEMP B-TREE"))) << runs.toStdString();
    const QString probe = plan(AnswerQueries::anyReadableSql(), { qint64(1) });
    EXPECT_TRUE(probe.contains(QStringLiteral("USING COVERING INDEX idx_pred_run_status (run_id=? AND status=?)")))
        << probe.toStdString();
    const QString answers = plan(AnswerQueries::answersOfRunSql(), { qint64(1) });
    EXPECT_TRUE(answers.contains(QStringLiteral("USING COVERING INDEX idx_pred_run_status (run_id=?)")))
        << answers.toStdString();
}

} // namespace
} // namespace tavik

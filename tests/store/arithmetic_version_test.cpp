/*
 * Checks the migration that records which arithmetic version produced each prediction. Rows are
 * written without that version, the migration's record is deleted and the store is reopened so the
 * migration runs over them. The affected models' files are then offered for classification again
 * and drop out of the real-classified count. An answer inserted with version 2 settles a file
 * until that answer is deleted.
 */
#include "store_helpers.h"

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// Returns the ids of the files the store would hand to classification, in the order it returns
// them.
QList<qint64> idsToClassify(StoreFixture& f)
{
    QList<qint64> ids;
    for (const FileToProcess& file : await(f.db->filesNeedingClassification()))
        ids << file.id;
    return ids;
}

} // namespace

TEST(ArithmeticVersion, AnUpgradeOffersTheAffectedModelsEarlierAnswersAgainAndANewAnswerSettlesThem)
{
    // Rows as the application wrote them before it recorded the arithmetic version, then a
    // reopening that runs the migration over them.
    StoreFixture f;
    const qint64 run = f.addRun();
    const QString at = QStringLiteral("2026-05-01T00:00:00Z");
    struct Case {
        const char* model;
        bool offeredAgain;
    };
    // Five models are marked as affected. The stub's file is offered even before the migration, so
    // a stub answer never settles a file.
    const Case cases[]
        = { { "mlx-community/Qwen3-VL-4B-Instruct-8bit", true }, { "mlx-community/Qwen3.5-9B-MLX-4bit", true },
              { "mlx-community/Qwen3.6-35B-A3B-4bit", true }, { "mlx-community/Qwen2.5-VL-3B-Instruct-4bit", true },
              { "mlx-community/paligemma2-3b-mix-448-8bit", true }, { "mlx-community/gemma-3-4b-it-qat-4bit", false },
              { "mlx-community/Qwen2-VL-2B-Instruct-4bit", false }, { "stub", false } };
    QList<qint64> offered, files;
    int n = 0;
    for (const Case& c : cases) {
        const qint64 file = f.addFile(QStringLiteral("/lib/%1.jpg").arg(n), n + 1);
        ++n;
        f.addPrediction(file, run, at, 0.9, QString::fromLatin1(c.model));
        files << file;
        if (c.offeredAgain)
            offered << file;
    }
    const qint64 stubFile = files.back();
    // A file of an affected model answered again with the current arithmetic stays settled.
    const qint64 redone = f.addFile(QStringLiteral("/lib/redone.jpg"), 99);
    f.addPrediction(redone, run, at, 0.9, QStringLiteral("mlx-community/Qwen3-VL-4B-Instruct-8bit"));
    // The same model answers again with arithmetic version 2, and the migration must leave this
    // file settled.
    await(f.db->insertPrediction(redone, run, QStringLiteral("ok"), Prediction { QStringLiteral("photo") },
        std::nullopt, std::nullopt, std::nullopt, QStringLiteral("mlx-community/Qwen3-VL-4B-Instruct-8bit"),
        QStringLiteral("v"), QStringLiteral("2")));
    // Before the migration only the stub's file is pending.
    ASSERT_EQ(idsToClassify(f), QList<qint64> { stubFile });
    const qint64 realBefore = await(f.db->libraryStats()).classifiedReal;

    // Deleting the migration's record makes the reopening apply it again to the existing rows.
    f.exec(QStringLiteral("DELETE FROM tavik_migrations WHERE identifier = 'addArithmeticVersion'"));
    f.db.reset();
    f.db = AppDatabase::open(f.path);
    QList<qint64> want = offered;
    want << stubFile;
    EXPECT_EQ(idsToClassify(f), want);
    // Each offered file stops counting as classified-real, so the count drops by five.
    EXPECT_EQ(await(f.db->libraryStats()).classifiedReal, realBefore - offered.size());
    // The five offered rows and the redone file's earlier row are marked version 1, and the redone
    // file's version-2 answer keeps it settled.
    EXPECT_EQ(
        f.int64(QStringLiteral("SELECT COUNT(*) FROM predictions WHERE arithmetic_version = '1'")), offered.size() + 1);
    // The rows of the first arithmetic are found through their own index.
    const auto details = await(f.db->read([](Connection& c) {
        QStringList lines;
        for (const Row& row : c.fetchAll(
                 QStringLiteral("EXPLAIN QUERY PLAN SELECT file_id FROM predictions WHERE arithmetic_version = '1'")))
            lines << row.text(u"detail");
        return lines.join(u'\n');
    }));
    // The stale rows are found through their own index rather than a scan of the table.
    EXPECT_TRUE(details.contains(QStringLiteral("idx_pred_stale_arithmetic"))) << details.toStdString();

    // An answer with the current arithmetic settles a file again; deleting it brings it back.
    const qint64 first = offered.front();
    // A version-2 answer for the first offered file removes it from the pending list.
    await(f.db->insertPrediction(first, run, QStringLiteral("ok"), Prediction { QStringLiteral("photo") }, std::nullopt,
        std::nullopt, std::nullopt, QStringLiteral("mlx-community/Qwen3-VL-4B-Instruct-8bit"), QStringLiteral("v"),
        QStringLiteral("2")));
    want.removeOne(first);
    EXPECT_EQ(idsToClassify(f), want);
    // Deleting only that answer leaves its version-1 row, so the file is offered again.
    f.exec(QStringLiteral("DELETE FROM predictions WHERE file_id = ? AND arithmetic_version = '2'"), { first });
    EXPECT_EQ(idsToClassify(f), offered + QList<qint64> { stubFile });
}

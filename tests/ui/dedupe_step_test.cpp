// The dedupe step: the starred keeper, the size text, finishing itself with no groups, and
// a failed write said on the step.
#include "pipeline_fixture.h"
#include "store/sqlite/connection.h"
#include "ui/pipeline/dedupe_step.h"

#include <QFile>
#include <gtest/gtest.h>

namespace tavik {
namespace {

using namespace test;

QList<qint64> keepers(const QVariantMap& card)
{
    QList<qint64> ids;
    for (const QVariant& m : card.value(QStringLiteral("members")).toList())
        if (m.toMap().value(QStringLiteral("keeper")).toBool())
            ids.append(m.toMap().value(QStringLiteral("fileID")).toLongLong());
    return ids;
}

TEST(DedupeStep, ExactlyOneKeeperShortestPathThenSmallerID)
{
    struct Case {
        QList<DuplicateMember> members;
        QList<qint64> keeper;
    };
    const Case cases[] = {
        { { { 1, "/a/long/x.jpg", 10 }, { -3, "/a/x.jpg", 0 } }, { -3 } }, // an alias can keep
        { { { 1, "/a/x.jpg", 10 }, { -3, "/b/x.jpg", 0 } }, { -3 } }, // equal length: smaller id
        { { { 4, "/a/x.jpg", 10 } }, { 4 } },
    };
    for (const Case& c : cases) {
        const QVariantMap card = DedupeStep::card({ QString(64, u'a'), c.members });
        EXPECT_EQ(keepers(card), c.keeper);
        EXPECT_EQ(card.value(QStringLiteral("header")).toString(), QStringLiteral("%1 copies").arg(c.members.size()));
        EXPECT_EQ(card.value(QStringLiteral("shortHash")).toString(), QString(12, u'a'));
    }
}

TEST(DedupeStep, SizesInDecimalUnits)
{
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(DedupeStep::formatBytes(1234567), QStringLiteral("1.2 MB"));
    EXPECT_EQ(DedupeStep::formatBytes(2000), QStringLiteral("2.0 kB"));
    EXPECT_EQ(DedupeStep::formatBytes(0), QStringLiteral("0 bytes"));
}

TEST(DedupeStep, NoGroupsFinishesTheStep)
{
    AppState state;
    state.pipeline()->setDedupeEnabled(true);
    state.pipeline()->setCurrent(PipelineStep::Dedupe);
    DedupeStep step;
    step.setApp(&state);
    EXPECT_TRUE(step.empty());
    EXPECT_EQ(step.primaryTitle(), QStringLiteral("Continue"));
    drainEvents();
    EXPECT_EQ(state.pipeline()->current(), PipelineStep::Apply);
    EXPECT_EQ(state.pipeline()->statusOf(PipelineStep::Dedupe), StepStatus::Complete);
}

TEST(DedupeStep, GroupsWaitForTheUserAndSkipHidesTheStep)
{
    TempDir dir;
    writeImages(dir.file(QStringLiteral("Scans")), 1);
    QFile::copy(dir.file(QStringLiteral("Scans/img000.jpg")), dir.file(QStringLiteral("Scans/copy-of-img000.jpg")));
    auto state = bootedState();
    await(state->scanFolder(dir.file(QStringLiteral("Scans"))));
    ASSERT_EQ(state->duplicates().size(), 1);
    state->pipeline()->setDedupeEnabled(true);
    state->pipeline()->setCurrent(PipelineStep::Dedupe);

    DedupeStep step;
    step.setApp(state.get());
    drainEvents();
    EXPECT_EQ(state->pipeline()->current(), PipelineStep::Dedupe);
    EXPECT_EQ(step.primaryTitle(), QStringLiteral("Accept all recommendations"));
    ASSERT_EQ(step.cardsModel()->count(), 1);
    EXPECT_EQ(keepers(step.cardAt(0)).size(), 1);

    // The list's row holds the same card, made when it is asked for.
    QAbstractItemModel* cards = step.cardsModel();
    ASSERT_EQ(cards->rowCount(), 1);
    EXPECT_EQ(cards->data(cards->index(0, 0), cards->roleNames().key("group")).toMap(),
        DedupeStep::card(state->duplicates()[0]));

    step.skip();
    EXPECT_FALSE(state->pipeline()->dedupeEnabled());
    EXPECT_EQ(state->pipeline()->current(), PipelineStep::Apply);
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Dedupe), StepStatus::Skipped);
}

TEST(DedupeStep, AFailedWriteStaysOnTheStepAndSaysWhy)
{
    // One content at a short path (its own row, the keeper) and at a longer one (an alias).
    auto state = bootedState();
    const auto now = QStringLiteral("2030-01-01T00:00:00Z");
    const QString sha(64, u'e');
    const qint64 keeper = state->database()
                              ->upsertFile(sha, QStringLiteral("/a/x.jpg"), 1, 0, QStringLiteral("jpg"), {}, now, {})
                              .result();
    state->database()
        ->upsertFile(sha, QStringLiteral("/b/long/x.jpg"), 1, 0, QStringLiteral("jpg"), {}, now, {})
        .waitForFinished();
    await(state->bootstrap());
    ASSERT_EQ(state->duplicates().size(), 1);
    ASSERT_EQ(state->duplicates()[0].recommendedKeeper()->fileID, keeper);
    AppDatabase& db = *state->database();
    const auto role = [&] {
        return db
            .read([keeper](Connection& c) {
                return c.fetchText(QStringLiteral("SELECT duplicate_role FROM files WHERE id = ?"), { keeper });
            })
            .result();
    };
    db.write([](Connection& c) {
          c.execute(QStringLiteral("CREATE TRIGGER refuse_roles BEFORE UPDATE OF duplicate_role ON files "
                                   "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
      }).waitForFinished();
    state->pipeline()->setDedupeEnabled(true);
    state->pipeline()->setCurrent(PipelineStep::Dedupe);
    DedupeStep step;
    step.setApp(state.get());
    drainEvents();
    EXPECT_TRUE(step.errorText().isEmpty());

    step.primary();
    ASSERT_TRUE(waitFor([&] { return !step.errorText().isEmpty(); }));
    EXPECT_TRUE(step.errorText().startsWith(QStringLiteral("Could not record the decisions: ")))
        << step.errorText().toStdString();
    EXPECT_TRUE(step.errorText().contains(QStringLiteral("database or disk is full")))
        << step.errorText().toStdString();
    EXPECT_EQ(state->pipeline()->current(), PipelineStep::Dedupe);
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Dedupe), StepStatus::Pending);
    EXPECT_FALSE(role().has_value());

    // Once the store takes writes again the same button goes through and the reason goes.
    db.write([](Connection& c) { c.execute(QStringLiteral("DROP TRIGGER refuse_roles")); }).waitForFinished();
    step.primary();
    ASSERT_TRUE(waitFor([&] { return state->pipeline()->current() == PipelineStep::Apply; }));
    EXPECT_TRUE(step.errorText().isEmpty());
    EXPECT_EQ(role(), QStringLiteral("keep"));
}

} // namespace
} // namespace tavik

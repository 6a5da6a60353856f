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

// Collects the fileID of each member whose "keeper" flag is set, in member order. A card with no
// members, or none flagged, gives an empty list, so comparing against a one-element list also
// shows that exactly one member is starred.
QList<qint64> keepers(const QVariantMap& card)
{
    QList<qint64> ids;
    for (const QVariant& m : card.value(QStringLiteral("members")).toList())
        if (m.toMap().value(QStringLiteral("keeper")).toBool())
            ids.append(m.toMap().value(QStringLiteral("fileID")).toLongLong());
    return ids;
}

// Builds each card from a group whose hash is 64 copies of one letter. It checks the keeper ids, a
// header built from the member count ("2 copies", and "1 copies" for the single member), and a
// 12-character short hash. Since every character is the same, the test fixes the short hash's
// length but not which part of the hash it takes.
TEST(DedupeStep, ExactlyOneKeeperShortestPathThenSmallerID)
{
    struct Case {
        QList<DuplicateMember> members;
        QList<qint64> keeper;
    };
    // First case: "/a/x.jpg" has 8 characters against 13 for "/a/long/x.jpg", so id -3 keeps even
    // though its id is negative. Second case: both paths have 8 characters, so the smaller id (-3
    // below 1) decides. Third case: a lone member keeps itself.
    const Case cases[] = {
        { { { 1, "/a/long/x.jpg", 10 }, { -3, "/a/x.jpg", 0 } }, { -3 } }, // an alias can keep
        { { { 1, "/a/x.jpg", 10 }, { -3, "/b/x.jpg", 0 } }, { -3 } }, // equal length: smaller id
        { { { 4, "/a/x.jpg", 10 } }, { 4 } },
    };
    for (const Case& c : cases) {
        // The card is made by a static function from a plain group value, so no app state or
        // database is needed here.
        const QVariantMap card = DedupeStep::card({ QString(64, u'a'), c.members });
        EXPECT_EQ(keepers(card), c.keeper);
        EXPECT_EQ(card.value(QStringLiteral("header")).toString(), QStringLiteral("%1 copies").arg(c.members.size()));
        EXPECT_EQ(card.value(QStringLiteral("shortHash")).toString(), QString(12, u'a'));
    }
}

TEST(DedupeStep, SizesInDecimalUnits)
{
    // Sets the process-wide default locale so the decimal separator is a point whatever the
    // machine uses. The setting stays in force for any later test in the same run.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(DedupeStep::formatBytes(1234567), QStringLiteral("1.2 MB"));
    EXPECT_EQ(DedupeStep::formatBytes(2000), QStringLiteral("2.0 kB"));
    EXPECT_EQ(DedupeStep::formatBytes(0), QStringLiteral("0 bytes"));
}

TEST(DedupeStep, PositionAmongEveryGroup)
{
    // The locale is passed in rather than set as default, so the thousands separator in "100,000"
    // is fixed by this call alone.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    struct Case {
        int first, last, listed;
        qint64 total;
        const char* text;
    } cases[] = {
        { 0, 9, 200, 100000, "Sets 1–10 of 100,000" },
        { -1, 4, 200, 100000, "Sets 1–5 of 100,000" }, // the header above the first card
        { 195, -1, 200, 200, "Sets 196–200 of 200" }, // the footer below the last
        { 3, 5, 10, 0, "Sets 4–6 of 10" }, // counts not read yet: at least those listed
        { -1, -1, 0, 0, "" },
    };
    // first and last are zero-based row indexes, with -1 for an end that has no visible card. A -1
    // first counts from 1, and a -1 last falls back to the listed count (200 gives "196–200"). A
    // total of 0 falls back to the listed count ("of 10"). With no rows and nothing listed the
    // text is empty.
    for (const Case& c : cases)
        EXPECT_EQ(DedupeStep::positionText(c.first, c.last, c.listed, c.total, english), QString::fromUtf8(c.text))
            << c.first << " " << c.last;
}

TEST(DedupeStep, NoGroupsFinishesTheStep)
{
    // A fresh state with nothing scanned has no duplicate groups, so the step has nothing to show
    // once it is attached.
    AppState state;
    state.pipeline()->setDedupeEnabled(true);
    state.pipeline()->setCurrent(PipelineStep::Dedupe);
    DedupeStep step;
    step.setApp(&state);
    EXPECT_TRUE(step.empty());
    EXPECT_EQ(step.primaryTitle(), QStringLiteral("Continue"));
    // The move to Apply is checked only after pending events have run. Until then the step already
    // reports empty and titles its button "Continue".
    drainEvents();
    EXPECT_EQ(state.pipeline()->current(), PipelineStep::Apply);
    EXPECT_EQ(state.pipeline()->statusOf(PipelineStep::Dedupe), StepStatus::Complete);
}

TEST(DedupeStep, GroupsWaitForTheUserAndSkipHidesTheStep)
{
    TempDir dir;
    // One image and a byte-for-byte copy of it share content, so the scan yields exactly one group
    // of two files.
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
    // Unlike the empty case, a step with groups stays on Dedupe after events drain and waits for
    // the user.
    EXPECT_EQ(state->pipeline()->current(), PipelineStep::Dedupe);
    EXPECT_EQ(step.primaryTitle(), QStringLiteral("Accept all recommendations"));
    ASSERT_EQ(step.cardsModel()->count(), 1);
    EXPECT_EQ(keepers(step.cardAt(0)).size(), 1);

    // The list's row holds the same card, made when it is asked for.
    QAbstractItemModel* cards = step.cardsModel();
    ASSERT_EQ(cards->rowCount(), 1);
    // The role is looked up by its name through roleNames, and the row's map must equal what the
    // static card function builds for the first group.
    EXPECT_EQ(cards->data(cards->index(0, 0), cards->roleNames().key("group")).toMap(),
        DedupeStep::card(state->duplicates()[0]));

    // Checked straight after skip with no event draining. Skip turns dedupe off, moves to Apply
    // and marks the step Skipped before returning.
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
    // Both upserts use the same hash, so they make one group. The first path is shorter and
    // becomes the recommended keeper, and its id comes back from the first call's result.
    const qint64 keeper = state->database()
                              ->upsertFile(sha, QStringLiteral("/a/x.jpg"), 1, 0, QStringLiteral("jpg"), {}, now, {})
                              .result();
    state->database()
        ->upsertFile(sha, QStringLiteral("/b/long/x.jpg"), 1, 0, QStringLiteral("jpg"), {}, now, {})
        .waitForFinished();
    // Bootstrap reloads the duplicate groups from the rows written just above.
    await(state->bootstrap());
    ASSERT_EQ(state->duplicates().size(), 1);
    ASSERT_EQ(state->duplicates()[0].recommendedKeeper()->fileID, keeper);
    AppDatabase& db = *state->database();
    // Reads the keeper's duplicate_role. The result has no value while the column is unset, which
    // is how the failed write is shown to have left no trace.
    const auto role = [&] {
        return db
            .read([keeper](Connection& c) {
                return c.fetchText(QStringLiteral("SELECT duplicate_role FROM files WHERE id = ?"), { keeper });
            })
            .result();
    };
    // The trigger aborts every UPDATE of duplicate_role with a disk-full message. Role writes fail
    // the way a full store would, while other statements still run.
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
    // The write runs asynchronously, so the test polls until the reason appears. ASSERT stops the
    // test if it never does, rather than checking the rest against a stale state.
    ASSERT_TRUE(waitFor([&] { return !step.errorText().isEmpty(); }));
    EXPECT_TRUE(step.errorText().startsWith(QStringLiteral("Could not record the decisions: ")))
        << step.errorText().toStdString();
    EXPECT_TRUE(step.errorText().contains(QStringLiteral("database or disk is full")))
        << step.errorText().toStdString();
    // A failed write leaves the pipeline where it was: still on Dedupe, the step still Pending,
    // and no role recorded.
    EXPECT_EQ(state->pipeline()->current(), PipelineStep::Dedupe);
    EXPECT_EQ(state->pipeline()->statusOf(PipelineStep::Dedupe), StepStatus::Pending);
    EXPECT_FALSE(role().has_value());

    // Once the store takes writes again the same button goes through and the reason goes.
    db.write([](Connection& c) { c.execute(QStringLiteral("DROP TRIGGER refuse_roles")); }).waitForFinished();
    // The same primary action is retried after the trigger is dropped. Success moves to Apply,
    // clears the error text and records "keep" for the keeper.
    step.primary();
    ASSERT_TRUE(waitFor([&] { return state->pipeline()->current() == PipelineStep::Apply; }));
    EXPECT_TRUE(step.errorText().isEmpty());
    EXPECT_EQ(role(), QStringLiteral("keep"));
}

// Many groups: the list holds the first page and grows by pages as the view reaches its
// end, keeping the rows it has; "Accept all" still covers every group in the store.
TEST(DedupeStep, GroupsComeInPagesAndAcceptAllCoversEveryGroup)
{
    auto state = bootedState();
    // Two full pages plus 7 extra groups. The list only fits in memory once every page has been
    // fetched.
    constexpr int kGroups = AppState::kDuplicatesPage * 2 + 7;
    state->database()
        ->write([](Connection& c) {
            for (int i = 0; i < kGroups; ++i) {
                // Each group is a file row with its own 64-character hash and a path under /a,
                // plus one alias with the same content at a longer path. Every file therefore
                // forms its own group of two.
                c.execute(QStringLiteral("INSERT INTO files(id, sha256, source_path, size_bytes, mtime_ns, ext, "
                                         "first_seen_at, last_seen_at) VALUES (?, ?, ?, 1, 1, 'jpg', 't', 't')"),
                    { i + 1, QStringLiteral("%1").arg(i, 64, 10, QLatin1Char('0')),
                        QStringLiteral("/a/%1.jpg").arg(i) });
                c.execute(QStringLiteral("INSERT INTO file_aliases(file_id, source_path) VALUES (?, ?)"),
                    { i + 1, QStringLiteral("/copies/long/%1.jpg").arg(i) });
            }
        })
        .waitForFinished();
    await(state->bootstrap());
    // Bootstrap loads only the first page of groups, not all of them.
    ASSERT_EQ(state->duplicates().size(), AppState::kDuplicatesPage);
    state->pipeline()->setDedupeEnabled(true);
    state->pipeline()->setCurrent(PipelineStep::Dedupe);
    DedupeStep step;
    step.setApp(state.get());
    drainEvents();
    QAbstractItemModel* cards = step.cardsModel();
    int resets = 0;
    // Counts model resets so the test can show that later pages are appended and the rows already
    // shown are kept.
    QObject::connect(cards, &QAbstractItemModel::modelReset, [&] { ++resets; });
    for (int pages = 2; pages <= 3; ++pages) {
        ASSERT_TRUE(cards->canFetchMore({}));
        cards->fetchMore({});
        // The expected count is capped at kGroups. With a page of 100, for example, the second
        // fetch gives 200 rows and the third gives 207.
        const int expected = std::min(kGroups, AppState::kDuplicatesPage * pages);
        ASSERT_TRUE(waitFor([&] { return cards->rowCount() == expected; })) << cards->rowCount();
    }
    EXPECT_FALSE(cards->canFetchMore({}));
    EXPECT_EQ(resets, 0);
    const QList<DuplicateGroup> all = state->database()->duplicateGroups().result();
    // After the last page, the state's list matches every group the store returns.
    EXPECT_EQ(state->duplicates(), all);

    // From the first page alone, every group's file is marked kept.
    await(state->reloadDuplicates());
    ASSERT_EQ(state->duplicates().size(), AppState::kDuplicatesPage);
    state->pipeline()->setCurrent(PipelineStep::Dedupe);
    step.primary();
    ASSERT_TRUE(waitFor([&] { return state->pipeline()->current() == PipelineStep::Apply; }));
    const auto kept
        = state->database()
              ->read([](Connection& c) {
                  return c.fetchInt64(QStringLiteral("SELECT COUNT(*) FROM files WHERE duplicate_role = 'keep'"));
              })
              .result();
    // Every seeded group's file is marked keep, so accepting all is done in the store rather than
    // over the loaded list.
    EXPECT_EQ(kept, kGroups);
}

} // namespace
} // namespace tavik

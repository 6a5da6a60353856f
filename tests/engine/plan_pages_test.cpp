#include "engine/plan/applier.h"
#include "engine/plan/entry_run.h"
#include "engine/plan/library_paths.h"
#include "engine/plan/plan_builder.h"
#include "engine/plan/plan_pages.h"
#include "engine/plan/scratch_store.h"
#include "plan_store_helpers.h"

#include <QDirIterator>
#include <gtest/gtest.h>

using namespace tavik;
using test::await;

namespace {

struct PlanPagesTest : ::testing::Test, test::PlanStore {
    Plan whole(bool epson) { return await(PlanBuilder::buildPlan(*db, Thresholds {}, "/out", epson)); }
    std::shared_ptr<PlanPages> paged(bool epson, qsizetype pageSize)
    {
        return await(
            db->read([=](Connection& c) { return PlanPages::build(c, Thresholds {}, "/out", epson, pageSize); }));
    }

    // Names that collide exactly, by letter case only, through numbering and through back
    // sides, spread so that a page of three splits every group: a back side recorded
    // before its front, fronts whose names were numbered, "2021A" taking "_001" where
    // "2021a" would also want it.
    void addLibrary(const std::function<qint64(const QString&, const QByteArray&)>& add)
    {
        for (int i = 0; i < 24; ++i) {
            const QByteArray content = "content " + QByteArray::number(i);
            const int kind = i % 6;
            if (kind == 4) {
                add(QStringLiteral("/in/box/IMG_%1_b.jpg").arg(i / 6), content); // before its front
                continue;
            }
            const qint64 id = add(kind == 5 ? QStringLiteral("/in/box/IMG_%1.jpg").arg(i / 6)
                                            : QStringLiteral("/in/other/f%1.jpg").arg(i),
                content);
            const QString date = kind == 1 ? QStringLiteral("2021a") : QStringLiteral("2021A");
            predict(id, { "photo", i % 12 < 6 ? "lake" : "sea", date, 0.5 + 0.1 * kind });
            if (i == 7)
                review(id, "skip");
            if (i == 8)
                review(id, "accept");
        }
        const qint64 upper = add(QStringLiteral("/in/box/IMG_0_B.jpg"), "upper back");
        predict(upper, { "photo", "lake", "2021A", 0.9 });
    }
};

} // namespace

TEST_F(PlanPagesTest, PagesGiveTheNamesNumberingAndCountsOfTheWholePlan)
{
    addLibrary([&](const QString& path, const QByteArray& content) { return recordFile(path, content); });
    for (const bool epson : { true, false }) {
        const Plan reference = whole(epson);
        ASSERT_EQ(reference.entries.size(), 24);
        for (const qsizetype pageSize : { 1, 3, 7, 1000 }) {
            SCOPED_TRACE(testing::Message() << "epson " << epson << ", page " << pageSize);
            const auto pages = paged(epson, pageSize);
            const Plan plan = pages->toPlan();
            EXPECT_EQ(plan.entries, reference.entries);
            EXPECT_EQ(plan.stats, reference.stats);
            EXPECT_EQ(pages->size(), reference.entries.size());
            EXPECT_EQ(plan.root, reference.root);
        }
    }
}

// A run over pages copies under the names a run over the whole plan does, numbering
// around files already in the output folder alike.
TEST_F(PlanPagesTest, ApplyingPagesWritesWhatApplyingTheWholePlanWrites)
{
    addLibrary([&](const QString& path, const QByteArray& content) { return addSource(dir.path() + path, content); });
    const QString wholeRoot = dir.file("whole");
    const QString pagedRoot = dir.file("paged");
    for (const QString& root : { wholeRoot, pagedRoot }) {
        QDir().mkpath(root + "/Photos");
        test::writeBytes(root + "/Photos/2021a_photo_lake_001.jpg", "someone else's");
    }
    const ApplyReport byWhole = Applier::apply(whole(true), wholeRoot, *db, false, false, false, {});
    const auto pages = paged(true, 3);
    const ApplyReport dry = Applier::apply(*pages, pagedRoot, *db, true, false, false, {});
    const ApplyReport byPages = Applier::apply(*pages, pagedRoot, *db, false, false, false, {});
    EXPECT_EQ(byPages.copied, byWhole.copied);
    EXPECT_EQ(byPages.pending, byWhole.pending);
    EXPECT_EQ(byPages.errors, 0);
    EXPECT_EQ(dry.copied, byPages.copied);
    const auto listing = [](const QString& root) {
        QStringList out;
        for (QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            if (!path.endsWith(u".lock") && !path.endsWith(u".owner"))
                out << path.mid(root.size()) + u' ' + QString::number(QFileInfo(path).size());
        }
        out.sort();
        return out;
    };
    EXPECT_EQ(listing(pagedRoot), listing(wholeRoot));
    EXPECT_GT(listing(pagedRoot).size(), 20);
}

// The look-ups repeated per entry or page of a large plan each use an index: a walk of a
// million rows per entry would make the apply quadratic.
TEST(PlanPagesQueries, EveryRepeatedStatementUsesAnIndex)
{
    applying::ScratchStore scratch;
    Connection& c = scratch.connection();
    PlanPages::createSchema(c);
    applying::RecordedPaths::createSchema(c);
    applying::RunNames names(c);
    QList<std::pair<QString, SqlArgs>> statements = PlanPages::repeatedStatements();
    statements += applying::RecordedPaths::repeatedStatements();
    statements += applying::RunNames::repeatedStatements();
    const QStringList oncePerPlan
        = { QStringLiteral("SCAN entries USING COVERING INDEX idx_entries_dst"), QStringLiteral("SCAN b") };
    for (const auto& [sql, args] : statements) {
        SCOPED_TRACE(sql.toStdString());
        QStringList plan;
        for (const Row& row : c.fetchAll(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, args))
            plan << row.text(u"detail");
        SCOPED_TRACE(plan.join(u'\n').toStdString());
        for (const QString& line : plan) {
            EXPECT_FALSE(
                line.startsWith(u"SCAN ") && !oncePerPlan.contains(line) && !line.startsWith(u"SCAN (subquery"));
            EXPECT_FALSE(line.contains(u"TEMP B-TREE"));
        }
    }
}

// A crash leaves its scratch folder behind; the next one made beside it removes it, but
// never a folder whose lock a live run holds or one holding a file of another kind.
TEST(ScratchStore, AFolderLeftByAnEndedRunGoesAndOthersStay)
{
    test::TempDir parent;
    const auto aged = [](const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    };
    const auto folder = [&](const QString& name, const QStringList& files) {
        QDir().mkpath(parent.file(name));
        for (const QString& f : files) {
            test::writeBytes(parent.file(name + u'/' + f), "x");
            aged(parent.file(name + u'/' + f));
        }
    };
    folder("tavik-plan-ended1", { "lock", "plan.db", "plan.db-journal" });
    folder("tavik-plan-other1", { "lock", "plan.db", "notes.txt" });
    const applying::ScratchStore live(parent.path());
    const QStringList before = QDir(parent.path()).entryList({ "tavik-plan-*" }, QDir::Dirs);
    const QString liveName = [&] {
        for (const QString& n : before)
            if (n != u"tavik-plan-ended1" && n != u"tavik-plan-other1")
                return n;
        return QString();
    }();
    ASSERT_FALSE(liveName.isEmpty());
    aged(parent.file(liveName + "/lock"));

    const applying::ScratchStore next(parent.path());
    const QStringList after = QDir(parent.path()).entryList({ "tavik-plan-*" }, QDir::Dirs);
    EXPECT_FALSE(after.contains("tavik-plan-ended1"));
    EXPECT_TRUE(after.contains("tavik-plan-other1"));
    EXPECT_TRUE(after.contains(liveName));
    EXPECT_EQ(after.size(), 3); // the other, the live one and the new one
}

/*
 * Seeds the store through test::PlanStore and builds plans with PlanBuilder::buildPlan. The tests
 * check categories, decisions, destination names and their numbering, stats, back sides of scanned
 * prints, store failures and the switch to a copy when a source is gone. The fixture combines a
 * gtest fixture with PlanStore. build waits for a plan with default thresholds and the root
 * "/out", and entryOf finds an entry by file id.
 */
#include "engine/plan/applier.h"
#include "engine/plan/plan_builder.h"
#include "engine/plan/renamer.h"
#include "plan_store_helpers.h"

#include <gtest/gtest.h>

using namespace tavik;
using test::await;

namespace {

struct PlanBuilderTest : ::testing::Test, test::PlanStore {
    // The await makes the test wait for the asynchronous build, so an error from the store is
    // thrown here, as StoreFailureReachesTheCaller relies on.
    Plan build(bool epson = true) { return await(PlanBuilder::buildPlan(*db, Thresholds{}, "/out", epson)); }

    const PlanEntry& entryOf(const Plan& plan, qint64 id)
    {
        for (const PlanEntry& e : plan.entries) {
            if (e.fileID == id)
                return e;
        }
        // When the id is missing the test is marked failed, but a static empty entry is still
        // returned so the caller's reference stays valid.
        static const PlanEntry none;
        ADD_FAILURE() << "no entry for file " << id;
        return none;
    }
};

} // namespace

TEST_F(PlanBuilderTest, UnclassifiedFilesGoToOther)
{
    const qint64 a = recordFile("/in/a.jpg", "a");
    const qint64 b = recordFile("/in/b.png", "b", "png");
    const qint64 c = recordFile("/in/c.jpg", "c");
    const Plan plan = build();
    ASSERT_EQ(plan.entries.size(), 3);
    const PlanEntry& e = entryOf(plan, a);
    EXPECT_EQ(e.category, "other");
    EXPECT_EQ(e.confidence, 0);
    EXPECT_EQ(e.decision, DecisionKind::Skip);
    EXPECT_EQ(e.renderedName, "other");
    // Without a prediction a file goes to "other" with confidence 0 and Skip; the two .jpg files
    // want the same name, so the later one is numbered _001, while the .png differs by its
    // extension.
    EXPECT_EQ(e.dst, "Other/other.jpg");
    EXPECT_EQ(entryOf(plan, b).dst, "Other/other.png");
    EXPECT_EQ(entryOf(plan, c).dst, "Other/other_001.jpg");
    EXPECT_EQ(plan.root, "/out");
    EXPECT_EQ(plan.stats.value("total"), 3);
    EXPECT_EQ(plan.stats.value("skip"), 3);
    EXPECT_TRUE(plan.generatedAt.endsWith(u'Z'));
}

TEST_F(PlanBuilderTest, DecisionsFromRulesAndReviews)
{
    const qint64 autoFile = recordFile("/in/1.jpg", "1");
    predict(autoFile, {"portrait", "Grandma at the lake", "1987", 0.9});
    const qint64 reviewed = recordFile("/in/2.jpg", "2");
    predict(reviewed, {"photo", "", "2001", 0.1});
    review(reviewed, "accept");
    const qint64 overridden = recordFile("/in/3.jpg", "3");
    predict(overridden, {"photo", "", "2001", 0.6});
    review(overridden, "override", "letter");
    const qint64 skipped = recordFile("/in/4.jpg", "4");
    predict(skipped, {});
    review(skipped, "skip");
    const qint64 again = recordFile("/in/5.jpg", "5");
    predict(again, {"photo", "", std::nullopt, 0.99});
    review(again, "skip");
    review(again, "reset"); // the same second: the later row wins
    const qint64 missing = recordFile("/in/6.jpg", "6");
    // A file marked missing is left out of the entries and the total.
    exec("UPDATE files SET missing = 1 WHERE id = ?", {missing});

    const Plan plan = build();
    // Six files give four entries: the missing one and the one skipped by review are left out, and
    // the latter is counted under skipped_via_review.
    EXPECT_EQ(plan.entries.size(), 4);
    EXPECT_EQ(entryOf(plan, autoFile).decision, DecisionKind::Auto);
    // The name joins the date, the category and the lowercased text with its spaces turned to
    // hyphens.
    EXPECT_EQ(entryOf(plan, autoFile).dst, "Portraits/1987_portrait_grandma-at-the-lake.jpg");
    EXPECT_EQ(entryOf(plan, autoFile).sublabel, "sub");
    EXPECT_EQ(entryOf(plan, reviewed).decision, DecisionKind::Accept);
    EXPECT_EQ(entryOf(plan, overridden).decision, DecisionKind::Accept);
    EXPECT_EQ(entryOf(plan, overridden).category, "letter");
    EXPECT_EQ(entryOf(plan, overridden).dst, "Letters/2001_letter.jpg");
    // The reset cancels the skip, so the rules decide again: a confidence of 0.99 is not enough
    // without a date.
    EXPECT_EQ(entryOf(plan, again).decision, DecisionKind::Review); // a photo without a date
    EXPECT_EQ(plan.stats, (QMap<QString, qint64>{{"total", 4}, {"auto", 1}, {"accept", 2}, {"review", 1},
                                                 {"skip", 0}, {"skipped_via_review", 1}}));
}

// The prediction with the later made-at time wins even when it was inserted first, and for equal
// times the row inserted later wins.
TEST_F(PlanBuilderTest, PredictionAfterTheCutOffWins)
{
    const qint64 f = recordFile("/in/a.jpg", "a");
    predict(f, {"card", "", "2000", 0.9, 0, "2026-05-01T00:00:00Z"});
    predict(f, {"art", "", "2000", 0.9, 0, "2026-04-01T00:00:00Z"}); // inserted later, made before
    const qint64 g = recordFile("/in/b.jpg", "b");
    predict(g, {"card", "", "2000", 0.9, 0, "2026-05-01T00:00:00Z"});
    predict(g, {"art", "", "2000", 0.9, 0, "2026-05-01T00:00:00Z"}); // same second, later row
    const Plan plan = build();
    EXPECT_EQ(entryOf(plan, f).category, "card");
    EXPECT_EQ(entryOf(plan, g).category, "art");
}

// s_1_b.jpg has no prediction of its own; with the scanner option on it takes its front's name
// plus _b and its front's Auto decision, which counts it under auto; with the option off it is an
// ordinary unclassified file.
TEST_F(PlanBuilderTest, BackSidesFollowTheirFrontsWhenTheScannerOptionIsOn)
{
    const qint64 front = recordFile("/in/s_1.jpg", "f");
    predict(front, {"photo", "beach", "2021", 0.9});
    const qint64 back = recordFile("/in/s_1_b.jpg", "b");
    const Plan on = build(true);
    EXPECT_EQ(entryOf(on, back).dst, "Photos/2021_photo_beach_b.jpg");
    EXPECT_TRUE(entryOf(on, back).isBack);
    EXPECT_EQ(entryOf(on, back).decision, DecisionKind::Auto);
    EXPECT_EQ(on.stats.value("auto"), 2);
    const Plan off = build(false);
    EXPECT_EQ(entryOf(off, back).dst, "Other/other.jpg");
    EXPECT_FALSE(entryOf(off, back).isBack);
}

TEST_F(PlanBuilderTest, EveryDestinationIsUnique)
{
    // "_b" and "_B" are both back sides of one front, so the rule files both under the
    // front's name plus "_b"; the second is numbered.
    const qint64 front = recordFile("/in/IMG_1.jpg", "f");
    predict(front, {"photo", "x", "2021", 0.9});
    const qint64 lower = recordFile("/in/IMG_1_b.jpg", "b");
    const qint64 upper = recordFile("/in/IMG_1_B.jpg", "B");
    const Plan plan = build();
    EXPECT_EQ(entryOf(plan, lower).dst, "Photos/2021_photo_x_b.jpg");
    EXPECT_EQ(entryOf(plan, upper).dst, "Photos/2021_photo_x_b_001.jpg");
    EXPECT_TRUE(entryOf(plan, upper).isBack);
}

TEST_F(PlanBuilderTest, StoreFailureReachesTheCaller)
{
    // Dropping a table the builder reads makes its query fail, and the DatabaseError must reach
    // the caller through await.
    exec("DROP TABLE review_actions");
    EXPECT_THROW(build(), DatabaseError);
}

TEST_F(PlanBuilderTest, AGoneSourceIsReplacedByItsCopyElsewhere)
{
    const QString first = dir.file("in/a.jpg");
    const QString second = dir.file("in/copies/a.jpg");
    const qint64 id = addSource(first, "same");
    // The same content gives the same file id, so the second path is only recorded as another
    // place for that file.
    ASSERT_EQ(addSource(second, "same"), id); // recorded as an alias
    predict(id, { "photo", "x", "2021", 0.9 });
    EXPECT_EQ(entryOf(build(), id).src, first);
    // Once the first path is gone, the plan takes the copy that still exists, and applying it
    // copies that file's bytes.
    QFile::remove(first);
    const Plan plan = build();
    EXPECT_EQ(entryOf(plan, id).src, second);
    const ApplyReport r = Applier::apply(plan, dir.file("out"), *db, false, false, false, {});
    EXPECT_EQ(r.copied, 1);
    EXPECT_EQ(test::readAll(dir.file("out/Photos/2021_photo_x.jpg")), "same");
}

TEST_F(PlanBuilderTest, DatesThatDifferOnlyInNormalisationGetDistinctNames)
{
    // Two dates that look alike: "Café" composed and decomposed, then the same in another
    // letter case. Each pair must end as two names no file system can take for one.
    const std::vector<std::pair<QString, QString>> cases = {
        { QString::fromUtf8("Caf\u00e9"), QString::fromUtf8("Cafe\u0301") },
        { QString::fromUtf8("caf\u00e9"), QString::fromUtf8("CAFE\u0301") },
    };
    int n = 0;
    for (const auto& [one, other] : cases) {
        // Both tables are cleared between cases, so numbering left over from the previous pair
        // cannot be what keeps the names apart.
        exec("DELETE FROM predictions");
        exec("DELETE FROM files");
        ++n;
        const qint64 a = recordFile(QString("/in/a%1.jpg").arg(n), "a" + QByteArray::number(n));
        const qint64 b = recordFile(QString("/in/b%1.jpg").arg(n), "b" + QByteArray::number(n));
        predict(a, { "photo", "", one, 0.9 });
        predict(b, { "photo", "", other, 0.9 });
        const Plan plan = build(false);
        const QString dstA = entryOf(plan, a).dst;
        const QString dstB = entryOf(plan, b).dst;
        SCOPED_TRACE((dstA + " / " + dstB).toStdString());
        // Both destinations must already be in composed (NFC) form.
        EXPECT_EQ(dstA, dstA.normalized(QString::NormalizationForm_C));
        EXPECT_EQ(dstB, dstB.normalized(QString::NormalizationForm_C));
        // Renamer::nameKey must still tell the two names apart after whatever folding it applies.
        EXPECT_NE(Renamer::nameKey(dstA), Renamer::nameKey(dstB));
    }
}

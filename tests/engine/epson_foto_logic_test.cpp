/*
 * Checks the back-side rewrite that runs on the builder's plan entries. A scan whose name ends in
 * _b counts as a back, and when a matching front sits in the same folder the back is renamed and
 * filed beside that front and takes the front's decision. Each test builds entries with planned
 * and compares the rewritten list with the input.
 */
#include "engine/plan/epson_foto_logic.h"

#include <gtest/gtest.h>

using namespace tavik;

namespace {

// A planned entry as the builder makes it before the back-side rule.
PlanEntry planned(qint64 id, const QString& src, const QString& dst, DecisionKind d = DecisionKind::Auto)
{
    PlanEntry e;
    e.fileID = id;
    e.src = src;
    e.sha256 = QString::number(id);
    e.category = "photo";
    e.sublabel = QStringLiteral("sub%1").arg(id);
    e.ext = src.mid(src.lastIndexOf(u'.') + 1);
    e.dst = dst;
    // renderedName is the text between the first slash and the first dot of dst, so
    // "Cards/two_001.jpg" gives two_001.
    e.renderedName = dst.mid(dst.indexOf(u'/') + 1).section(u'.', 0, 0);
    e.confidence = 0.1 * double(id);
    e.decision = d;
    // Every entry starts at 90, so the tests can see a back reset to 0.
    e.orientation = 90;
    return e;
}

} // namespace

TEST(EpsonFotoLogic, IsBackAndBaseStem)
{
    for (const char* p : {"/s/IMG_0001_b.jpg", "/s/IMG_0001_B.JPG", "IMG_0001_b"})
        EXPECT_TRUE(EpsonFotoLogic::isBack(p)) << p;
    // A trailing _a, no suffix, a bare b, or _b on the folder rather than the file is not a back.
    for (const char* p : {"/s/IMG_0001_a.jpg", "/s/IMG_0001.jpg", "/s/b.jpg", "/s_b/x.jpg"})
        EXPECT_FALSE(EpsonFotoLogic::isBack(p)) << p;
    EXPECT_EQ(EpsonFotoLogic::baseStem("IMG_0001_b"), "IMG_0001");
    EXPECT_EQ(EpsonFotoLogic::baseStem("X_B"), "X");
}

TEST(EpsonFotoLogic, BackFollowsEnhancedFrontFirst)
{
    // The back scan_0001_b has both a plain front and an _a front, and it follows the _a one.
    const QList<PlanEntry> in = {planned(1, "/s/scan_0001.jpg", "Photos/one.jpg"),
                                 planned(2, "/s/scan_0001_a.jpg", "Cards/two_001.jpg", DecisionKind::Review),
                                 planned(3, "/s/scan_0001_b.jpg", "Other/other.jpg")};
    const auto out = applyFastFotoBackRewrite(in);
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], in[1]);
    const PlanEntry& back = out[2];
    // The back takes the chosen front's folder and name plus _b, along with its decision, sublabel
    // and confidence, keeps its own id and hash, and drops the orientation.
    EXPECT_EQ(back.dst, "Cards/two_001_b.jpg");
    EXPECT_EQ(back.renderedName, "two_001_b");
    EXPECT_EQ(back.decision, DecisionKind::Review);
    EXPECT_EQ(back.sublabel, "sub2");
    EXPECT_DOUBLE_EQ(back.confidence, in[1].confidence);
    EXPECT_EQ(back.orientation, 0);
    EXPECT_TRUE(back.isBack);
    EXPECT_EQ(back.fileID, 3);
    EXPECT_EQ(back.sha256, "3");
}

TEST(EpsonFotoLogic, Cases)
{
    struct Case {
        const char* name;
        QList<PlanEntry> in;
        QString backDst; // empty: the back passes unchanged
    };
    const std::vector<Case> cases = {
        {"plain front", {planned(1, "/s/scan_0002.jpg", "Photos/f.jpg"), planned(2, "/s/scan_0002_b.jpg", "Other/b.jpg")},
         "Photos/f_b.jpg"},
        {"front in another folder",
         {planned(1, "/t/scan_0003.jpg", "Photos/f.jpg"), planned(2, "/s/scan_0003_b.jpg", "Other/b.jpg")},
         ""},
        {"upper-case enhanced front does not match",
         {planned(1, "/s/SCAN_0004_A.JPG", "Photos/f.jpg"), planned(2, "/s/SCAN_0004_B.JPG", "Other/b.jpg")},
         ""},
        {"upper-case plain front matches",
         {planned(1, "/s/SCAN_0004.JPG", "Photos/f.JPG"), planned(2, "/s/SCAN_0004_B.JPG", "Other/b.JPG")},
         "Photos/f_b.JPG"},
        {"own extension kept",
         {planned(1, "/s/p.jpg", "Photos/f.jpg"), planned(2, "/s/p_b.jpeg", "Other/b.jpeg")},
         "Photos/f_b.jpeg"},
        {"front without folder", {planned(1, "/s/p.jpg", "f.jpg"), planned(2, "/s/p_b.jpg", "Other/b.jpg")}, "f_b.jpg"},
    };
    for (const Case& c : cases) {
        const auto out = applyFastFotoBackRewrite(c.in);
        // Where no front matches, the whole list comes back unchanged.
        if (c.backDst.isEmpty()) {
            EXPECT_EQ(out, c.in) << c.name;
        } else {
            EXPECT_EQ(out[1].dst, c.backDst) << c.name;
            EXPECT_TRUE(out[1].isBack) << c.name;
        }
    }
}

TEST(EpsonFotoLogic, BackOfSkippedFrontIsSkipped)
{
    const auto out = applyFastFotoBackRewrite(
        {planned(1, "/s/p.jpg", "Photos/f.jpg", DecisionKind::Skip), planned(2, "/s/p_b.jpg", "Other/b.jpg")});
    // A skipped front makes its back skipped too.
    EXPECT_EQ(out[1].decision, DecisionKind::Skip);
}

#include "engine/plan/renamer.h"

#include <gtest/gtest.h>

using namespace tavik;

namespace {

PlanEntry entry(qint64 id, const QString& dst)
{
    PlanEntry e;
    e.fileID = id;
    e.dst = dst;
    const qsizetype slash = dst.lastIndexOf(u'/');
    const QString name = dst.mid(slash + 1);
    e.renderedName = name.left(name.lastIndexOf(u'.') < 0 ? name.size() : name.lastIndexOf(u'.'));
    return e;
}

QStringList dsts(const QList<PlanEntry>& entries)
{
    QStringList out;
    for (const PlanEntry& e : entries)
        out.append(e.dst);
    return out;
}

} // namespace

TEST(Renamer, Slugify)
{
    struct Case {
        QString text;
        int maxLen;
        QString slug;
    };
    const std::vector<Case> cases = {
        { "Hello, World!", 40, "hello-world" },
        { "Café au lait", 40, "caf-au-lait" },
        { "", 40, "untitled" },
        { "!!!", 40, "untitled" },
        { "Ελληνικά κείμενα", 40, "untitled" },
        { "abcdefghij-klmnopqrst-uvw", 20, "abcdefghij-klmnopqrs" },
        { "abcdefghi-jklmnop", 10, "abcdefghi" }, // the cut ends on a hyphen
        { "  Kids__at\tthe\nbeach 🎉 ", 40, "kids-at-the-beach" },
        { QString("a") + QChar(0) + "b" + QChar(0x7f) + "c", 40, "a-b-c" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Renamer::slugify(c.text, c.maxLen), c.slug) << c.text.toStdString();
}

TEST(Renamer, Render)
{
    EXPECT_EQ(Renamer::render(std::nullopt, "photo", "", ""), "photo");
    EXPECT_EQ(
        Renamer::render(QString("2021-05-04"), "photo", "", "Kids at the beach"), "2021-05-04_photo_kids-at-the-beach");
    EXPECT_EQ(Renamer::render(QString("12/25/1990"), "card", "", ""), "12-25-1990_card");
    EXPECT_EQ(Renamer::render(QString("1990s"), "photo", "!!", "?"), "1990s_photo_untitled_untitled");
    EXPECT_EQ(Renamer::render(QString(""), "photo", "", QString(60, u'x') + " y"), "photo_" + QString(40, u'x'));
    EXPECT_EQ(Renamer::render(QString("a\nb\x01/c"), "photo", "", ""), "a-b--c_photo");
}

TEST(Renamer, NamesHideNothing)
{
    // Controls and direction overrides from a model's answer or EXIF text, and dates that
    // would make a hidden file.
    struct Case {
        QString date;
        QString name;
    };
    const std::vector<Case> cases = {
        { QString("20") + QChar(0x85) + "21" + QChar(0x9f), "20-21-_photo" },
        { QString("2021") + QChar(0x202e) + "gpj" + QChar(0x202c), "2021-gpj-_photo" },
        { QString(QChar(0x2066)) + "1990" + QChar(0x2069), "-1990-_photo" },
        { ".", "photo" },
        { "..", "photo" },
        { "...2021", "2021_photo" },
        { "./x", "-x_photo" },
        { "2021.05", "2021.05_photo" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Renamer::render(c.date, "photo", "", ""), c.name) << c.date.toStdString();
}

TEST(Renamer, LongDatesKeepNamesShort)
{
    const QString name = Renamer::render(QString(400, QChar(0x00e9)), "photo", "x", QString(80, u'y'));
    EXPECT_LE(name.toUtf8().size() + QByteArray("_1000_b.jpeg.partial").size(), 255);
    EXPECT_FALSE(name.contains(QChar(0xfffd))); // never cut inside a character
}

TEST(Renamer, SuffixDst)
{
    EXPECT_EQ(Renamer::suffixDst("Photos/x.jpg", "_001"), "Photos/x_001.jpg");
    EXPECT_EQ(Renamer::suffixDst("x", "_001"), "x_001");
    EXPECT_EQ(Renamer::collisionSuffix(12), "_012");
    EXPECT_EQ(Renamer::collisionSuffix(1000), "_1000");
}

TEST(Renamer, ResolveCollisionsNumbersByFileID)
{
    const auto out = Renamer::resolveCollisions({ entry(9, "Photos/x.jpg"), entry(4, "Photos/x.jpg"),
        entry(5, "Other/o.png"), entry(7, "Photos/x.jpg"), entry(6, "Photos/X.jpg") });
    EXPECT_EQ(dsts(out),
        QStringList({ "Photos/x.jpg", "Other/o.png", "Photos/X.jpg", "Photos/x_001.jpg", "Photos/x_002.jpg" }));
    EXPECT_EQ(out[3].fileID, 7);
    EXPECT_EQ(out[3].renderedName, "x_001");
}

TEST(Renamer, FinalPassMakesEveryDestinationUnique)
{
    // An entry whose own name is "photo_001" beside two entries named "photo", and two
    // back sides that differ only in letter case.
    QList<PlanEntry> in = Renamer::resolveCollisions(
        { entry(1, "Photos/photo.jpg"), entry(2, "Photos/photo.jpg"), entry(3, "Photos/photo_001.jpg"),
            entry(4, "Photos/IMG_1_b.jpg"), entry(5, "Photos/IMG_1_B.jpg"), entry(6, "Photos/photo_002.jpg") });
    in[4].isBack = true;
    const auto out = Renamer::makeDestinationsUnique(in);
    EXPECT_EQ(dsts(out),
        QStringList({ "Photos/photo.jpg", "Photos/photo_001.jpg", "Photos/photo_001_001.jpg", "Photos/IMG_1_b.jpg",
            "Photos/IMG_1_B_001.jpg", "Photos/photo_002.jpg" }));
    EXPECT_EQ(out[4].renderedName, "IMG_1_B_001");
    EXPECT_TRUE(out[4].isBack);

    // Nothing colliding: nothing changes.
    const QList<PlanEntry> clean = { entry(1, "Photos/a.jpg"), entry(2, "Photos/a_001.jpg"), entry(3, "Other/a.jpg") };
    EXPECT_EQ(Renamer::makeDestinationsUnique(clean), clean);
}

TEST(Renamer, NamesThatOneFileSystemTakesForOneAreNumbered)
{
    // Composed and decomposed accents, and letter case on top, are one name on a disk that
    // normalises names (macOS, SMB shares, ZFS with formD).
    const QString composed = QString::fromUtf8("Photos/Caf\u00e9.jpg");
    const QString decomposed = QString::fromUtf8("Photos/Cafe\u0301.jpg");
    const QString upperDecomposed = QString::fromUtf8("Photos/CAFE\u0301.jpg");
    const std::vector<std::pair<QString, QString>> cases
        = { { composed, decomposed }, { decomposed, composed }, { composed, upperDecomposed } };
    for (const auto& [first, second] : cases) {
        const auto out = Renamer::makeDestinationsUnique({ entry(1, first), entry(2, second) });
        EXPECT_EQ(out[0].dst, first);
        EXPECT_NE(Renamer::nameKey(out[0].dst), Renamer::nameKey(out[1].dst)) << second.toStdString();
        EXPECT_TRUE(out[1].dst.endsWith("_001.jpg")) << out[1].dst.toStdString();
    }
    // A rendered name is composed, whatever the date text it was given.
    EXPECT_EQ(Renamer::render(QString::fromUtf8("Cafe\u0301"), "photo", "", ""), QString::fromUtf8("Caf\u00e9_photo"));
}

TEST(Renamer, NamesAreFoldedFullyAsCaseFoldingFileSystemsCompareThem)
{
    // Dates taken from model answers or EXIF may hold any letter. A disk that folds case
    // (ext4 or tmpfs case-folded folders, exFAT, SMB and macOS shares) matches names after
    // full folding, where one letter may fold to two.
    struct Case {
        const char* first;
        const char* second;
        bool oneName;
    };
    const Case cases[] = {
        { "Stra\u00dfe", "STRASSE", true }, // ß and SS
        { "Stra\u00dfe", "strasse", true },
        { "STRA\u1e9eE", "strasse", true }, // capital ẞ and ss
        { "STRA\u1e9eE", "Stra\u00dfe", true },
        { "\ufb01le", "file", true }, // the ligature ﬁ and fi
        { "\ufb01le", "FILE", true },
        { "\u0130stanbul", "i\u0307stanbul", true }, // İ and i with a combining dot
        // Full folding keeps these apart, so the plan does too.
        { "\u0130stanbul", "istanbul", false },
        { "\u0130stanbul", "Istanbul", false },
        { "Stra\u00dfe", "Strase", false },
    };
    for (const Case& c : cases) {
        const QString first = "Photos/" + QString::fromUtf8(c.first) + "_photo.jpg";
        const QString second = "Photos/" + QString::fromUtf8(c.second) + "_photo.jpg";
        SCOPED_TRACE((first + " / " + second).toStdString());
        EXPECT_EQ(Renamer::nameKey(first) == Renamer::nameKey(second), c.oneName);
        const auto out = Renamer::makeDestinationsUnique({ entry(1, first), entry(2, second) });
        EXPECT_EQ(out[0].dst, first);
        EXPECT_EQ(out[1].dst, c.oneName ? Renamer::suffixDst(second, "_001") : second);
        EXPECT_NE(Renamer::nameKey(out[0].dst), Renamer::nameKey(out[1].dst));
    }
}

/*
 * Checks the JSON form of PlanEntry and Plan: ids are kept exactly, isBack may be absent on read
 * but is always written, and missing or mistyped keys make reading throw DataError. It also checks
 * the sidecar text, whose keys come sorted one per line, and a plan round trip whose new id is an
 * upper-case UUID.
 */
#include "engine/plan/plan.h"
#include "model/json_kinds.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tavik;

namespace {

PlanEntry sampleEntry()
{
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so an id passed through a double
    // would change; orientation is 90 and isBack is false.
    return PlanEntry{9007199254740993LL, "/in/a b.jpg", QString(64, u'a'), "photo", "beach",
                     "2021_photo_x", "jpg", "Photos/2021_photo_x.jpg", 0.87, DecisionKind::Review, 90, false};
}

QJsonObject parse(const QByteArray& text) { return QJsonDocument::fromJson(text).object(); }

} // namespace

TEST(PlanFormat, EntryRoundTripsWithExactIds)
{
    const PlanEntry e = sampleEntry();
    const QByteArray text = QJsonDocument(e.toJson()).toJson();
    // The exact digits must appear in the text and read back into an equal entry.
    EXPECT_TRUE(text.contains("9007199254740993"));
    EXPECT_EQ(PlanEntry::fromJson(parse(text)), e);
    // toJson writes 12 keys, while the sidecar text lists 13, including applied_rotation.
    EXPECT_EQ(e.toJson().size(), 12);
}

TEST(PlanFormat, IsBackOptionalOnReadAlwaysWritten)
{
    // Whether isBack is absent or null, it reads as false and is written back as an explicit
    // false; the extra applied_rotation key does not stop the read.
    for (const char* back : {"", R"(,"isBack":null)"}) {
        const QByteArray text = QByteArray(R"({"fileID":3,"src":"/a.jpg","sha256":"x","category":"photo",)"
                                           R"("sublabel":"","renderedName":"photo","ext":"jpg","dst":"Photos/photo.jpg",)"
                                           R"("confidence":0.5,"decision":"auto","orientation":0,"applied_rotation":9)")
            + back + "}";
        const PlanEntry e = PlanEntry::fromJson(parse(text));
        EXPECT_FALSE(e.isBack);
        EXPECT_EQ(e.toJson().value("isBack"), QJsonValue(false));
    }
}

TEST(PlanFormat, ReadRejectsMissingOrMistypedKeys)
{
    const QJsonObject good = sampleEntry().toJson();
    // Each item changes one key of a valid entry: a null or string id, a fractional id, an unknown
    // or numeric decision, numbers given as strings, a number for a string, or, through Undefined,
    // a key removed outright.
    const std::vector<std::pair<QString, QJsonValue>> bad = {
        {"fileID", QJsonValue()},        {"fileID", "3"},          {"fileID", 1.5},
        {"decision", "maybe"},           {"decision", 1},          {"orientation", "90"},
        {"confidence", "0.5"},           {"src", 3},               {"isBack", "yes"},
        {"dst", QJsonValue::Undefined},
    };
    for (const auto& [key, value] : bad) {
        QJsonObject o = good;
        if (value.isUndefined())
            o.remove(key);
        else
            o.insert(key, value);
        EXPECT_THROW(PlanEntry::fromJson(o), DataError) << key.toStdString();
    }
}

TEST(PlanFormat, SidecarKeysSortedOnePerLine)
{
    const QByteArray text = Sidecar::encode(sampleEntry(), 0);
    QStringList keys;
    for (const QString& line : QString::fromUtf8(text).split(u'\n')) {
        // Only lines holding an indented "key": match, so the keys are collected in the order the
        // text gives them.
        const auto m = QRegularExpression(R"re(^\s+"([^"]+)":)re").match(line);
        if (m.hasMatch())
            keys.append(m.captured(1));
    }
    EXPECT_EQ(keys, QStringList({"applied_rotation", "category", "confidence", "decision", "dst", "ext", "fileID",
                                 "isBack", "orientation", "renderedName", "sha256", "src", "sublabel"}));
    const QJsonObject o = parse(text);
    EXPECT_EQ(o.value("applied_rotation").toInt(), 0); // orientation 90 but not turned
    EXPECT_EQ(o.value("orientation").toInt(), 90);
    EXPECT_EQ(PlanEntry::fromJson(o), sampleEntry());
}

TEST(PlanFormat, PlanRoundTripAndUpperCaseId)
{
    Plan p{Plan::newPlanID(), "2026-05-01T10:00:00Z", "/out", {sampleEntry()}, {{"total", 1}, {"review", 1}}};
    // The id must be upper-case hex in groups of 8, 4, 4, 4 and 12.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(p.planID)
                    .hasMatch())
        << p.planID.toStdString();
    EXPECT_EQ(Plan::fromJson(parse(QJsonDocument(p.toJson()).toJson())), p);
    QJsonObject noStats = p.toJson();
    noStats.remove("stats");
    // stats is required: a plan without it must not read.
    EXPECT_THROW(Plan::fromJson(noStats), DataError);
}

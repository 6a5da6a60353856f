/*
 * Tests Preferences against the QSettings store under "Tavik"/"Tavik": defaults on an empty store,
 * the parse helpers for loosely typed stored values, immediate writes that a fresh object reads
 * back, and fallback to defaults for values that do not parse. The helpers sync after each change,
 * so a Preferences built afterwards reads what they wrote.
 */
#include "app/preferences/preferences.h"

#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tavik;

namespace {

void clearStore()
{
    QSettings s(QStringLiteral("Tavik"), QStringLiteral("Tavik"));
    s.clear();
    // Sync flushes the clear to the file before the next Preferences reads it.
    s.sync();
}

void store(const char* key, const QVariant& value)
{
    QSettings s(QStringLiteral("Tavik"), QStringLiteral("Tavik"));
    s.setValue(QLatin1String(key), value);
    s.sync();
}

} // namespace

TEST(Preferences, DefaultsOnAFreshAccount)
{
    clearStore();
    Preferences p;
    EXPECT_EQ(p.modelID(), QStringLiteral("mlx-community/Qwen3-VL-4B-Instruct-8bit"));
    EXPECT_FALSE(p.storedModelID().has_value());
    // The three default thresholds; 0.85 is also the autoApply default seen below.
    EXPECT_EQ(p.thresholds(), (Thresholds { 0.85, 0.55, 0.3 }));
    EXPECT_TRUE(p.autoRotate());
    EXPECT_FALSE(p.autoOnly());
    EXPECT_EQ(p.organizedPath(), QString());
    EXPECT_TRUE(p.epsonFotoLogic());
    EXPECT_DOUBLE_EQ(p.faceThreshold(), 0.3);
}

TEST(Preferences, ParsesWhatTheIniFileHandsBack)
{
    struct Case {
        QVariant stored;
        std::optional<bool> asBool;
        std::optional<double> asNumber;
    };
    // String "1" parses as both true and 1.0, but an int 2 is only a number. "nan" and "inf" are
    // rejected as numbers, and an empty variant gives neither value.
    const std::vector<Case> cases = {
        { QVariant(), std::nullopt, std::nullopt },
        { QVariant(false), false, std::nullopt },
        { QVariant(true), true, std::nullopt },
        { QStringLiteral("false"), false, std::nullopt },
        { QStringLiteral("true"), true, std::nullopt },
        { QStringLiteral("hello"), std::nullopt, std::nullopt },
        { QStringLiteral("0.45"), std::nullopt, 0.45 },
        { QStringLiteral("1"), true, 1.0 },
        { QStringLiteral("nan"), std::nullopt, std::nullopt },
        { QStringLiteral("inf"), std::nullopt, std::nullopt },
        { QVariant(0.45), std::nullopt, 0.45 },
        { QVariant(2), std::nullopt, 2.0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        EXPECT_EQ(Preferences::parseBool(c.stored), c.asBool);
        EXPECT_EQ(Preferences::parseNumber(c.stored), c.asNumber);
    }
}

TEST(Preferences, WritesAtOnceAndReadsBackThroughTheFile)
{
    clearStore();
    {
        Preferences p;
        QSignalSpy spy(&p, &Preferences::autoApplyChanged);
        p.setAutoApply(0.9);
        // Setting the same value again emits no second signal.
        p.setAutoApply(0.9);
        EXPECT_EQ(spy.count(), 1);
        p.setEpsonFotoLogic(false);
        p.setOrganizedPath(QStringLiteral("/tmp/out"));
        p.setModelID(QStringLiteral("owner/repo"));
    }
    // The first object was destroyed at the block's end, so these values come back through the
    // settings file.
    Preferences again;
    EXPECT_DOUBLE_EQ(again.autoApply(), 0.9);
    EXPECT_FALSE(again.epsonFotoLogic());
    EXPECT_EQ(again.organizedPath(), QStringLiteral("/tmp/out"));
    EXPECT_EQ(again.storedModelID(), QStringLiteral("owner/repo"));
}

TEST(Preferences, UnparsableStoredValuesReadAsDefaults)
{
    clearStore();
    store(Preferences::kEpsonFotoLogic, QStringLiteral("yes please"));
    store(Preferences::kFaceThreshold, QStringLiteral("close"));
    // An empty string fails to parse like any other text, so 0.85 is read.
    store(Preferences::kAutoApply, QStringLiteral(""));
    Preferences p;
    EXPECT_TRUE(p.epsonFotoLogic());
    EXPECT_DOUBLE_EQ(p.faceThreshold(), 0.3);
    EXPECT_DOUBLE_EQ(p.autoApply(), 0.85);
}

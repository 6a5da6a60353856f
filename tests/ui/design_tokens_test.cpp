// The design tokens as C++ values and as the QML `Tokens` singleton shows them.
#include "app/state/app_state.h"
#include "ui/bridge/qml_engine_setup.h"
#include "ui/design/design_tokens.h"
#include "ui/design/design_types.h"
#include "ui/design/tokens.h"

#include <QFontDatabase>
#include <QQmlComponent>
#include <QQmlEngine>
#include <gtest/gtest.h>

namespace tavik::design {
namespace {

TEST(DesignTokens, EveryDecisionHasItsColourByValueAndByText)
{
    struct Case {
        DecisionKind kind;
        const char* text;
        QRgb colour;
    };
    // Each kind is checked through the free function and through the tokens object, given as the
    // enum in a variant, as its int and as lower-case text.
    const Case cases[] = {
        { DecisionKind::Auto, "auto", colors::accent },
        { DecisionKind::Accept, "accept", colors::mint },
        { DecisionKind::Review, "review", colors::amber },
        { DecisionKind::Skip, "skip", colors::coral },
        { DecisionKind::None, "none", colors::textMuted },
    };
    DesignTokens tokens;
    for (const Case& c : cases) {
        EXPECT_EQ(decisionColor(c.kind).rgba(), c.colour) << c.text;
        EXPECT_EQ(tokens.decisionColor(QVariant::fromValue(c.kind)).rgba(), c.colour) << c.text;
        EXPECT_EQ(tokens.decisionColor(int(c.kind)).rgba(), c.colour) << c.text;
        EXPECT_EQ(tokens.decisionColor(QString::fromLatin1(c.text)).rgba(), c.colour) << c.text;
    }
    // Anything that is not a decision reads as none, never as a signal colour.
    for (const QVariant& odd : { QVariant(), QVariant(QStringLiteral("Auto")), QVariant(17), QVariant(-1) })
        EXPECT_EQ(tokens.decisionColor(odd).rgba(), colors::textMuted) << odd.toString().toStdString();
}

TEST(DesignTokens, ProgressCounterAndBar)
{
    struct Case {
        qint64 processed, total;
        double fraction;
        const char* counter;
    };
    // The fraction is processed over total, capped at 1 (12 of 10 gives 1.0) and 0 when the total
    // is not positive. The counter prints both numbers as given, even a negative total. The last
    // case exceeds 32-bit range, so it exercises 64-bit arithmetic.
    const Case cases[] = {
        { 0, 0, 0.0, "0 / 0" },
        { 0, -3, 0.0, "0 / -3" },
        { 5, 10, 0.5, "5 / 10" },
        { 12, 10, 1.0, "12 / 10" },
        { 4000000000, 8000000000, 0.5, "4000000000 / 8000000000" },
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(progressFraction(c.processed, c.total), c.fraction) << c.counter;
        EXPECT_EQ(progressCounter(c.processed, c.total), QString::fromLatin1(c.counter));
    }
}

TEST(DesignTokens, QmlTokensShowTheCppValuesAndTheBundledFonts)
{
    // The app state exists only because the engine set-up takes one.
    AppState state;
    QQmlEngine engine;
    setUpQmlEngine(engine, &state);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Tavik
        QtObject {
            property color background: Tokens.colors.background
            property color accent: Tokens.colors.accent
            property color skip: Tokens.colors.decision("skip")
            property font display: Tokens.typography.display
            property font bodyEmph: Tokens.typography.bodyEmph
            property font mono: Tokens.typography.mono
        })",
        QUrl());
    // The object is owned here, so it is deleted when the test ends.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_EQ(object->property("background").value<QColor>(), QColor(0, 0, 0));
    EXPECT_EQ(object->property("accent").value<QColor>().rgba(), colors::accent);
    EXPECT_EQ(object->property("skip").value<QColor>().rgba(), colors::coral);
    const QFont display = object->property("display").value<QFont>();
    EXPECT_EQ(display.pixelSize(), 22);
    EXPECT_EQ(display.weight(), QFont::DemiBold);
    EXPECT_EQ(display.family(), QStringLiteral("Inter"));
    EXPECT_EQ(object->property("bodyEmph").value<QFont>().pixelSize(), 13);
    EXPECT_EQ(object->property("mono").value<QFont>().family(), monoFamily());

    // The fonts come from the set-up's Debian packages, not from whatever the machine has.
    EXPECT_TRUE(loadDesignFonts());
    const QStringList families = QFontDatabase::families();
    for (const QString& family : { textFamily(), monoFamily(), symbolFamily() })
        EXPECT_TRUE(families.contains(family)) << family.toStdString();
}

TEST(DesignTokens, WheelScrollsByLinesPerNotchOrByThePixelsGiven)
{
    const struct {
        QPoint angle;
        QPoint pixels;
        int lines;
        double want;
    } cases[] = {
        { { 0, 120 }, {}, 3, 60 }, // one notch up: three lines of 20
        { { 0, -120 }, {}, 3, -60 }, { { 0, -240 }, {}, 3, -120 }, { { 0, 120 }, {}, 1, 20 },
        { { 0, 60 }, {}, 3, 30 }, // a high-resolution wheel's half notch
        { { 0, 120 }, { 0, 7 }, 3, 7 }, // a touchpad: its own pixels
        { { 120, 0 }, {}, 3, 0 }, // sideways moves no list up or down
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(wheelScrollPixels(c.angle, c.pixels, c.lines), c.want)
            << c.angle.y() << " " << c.pixels.y() << " " << c.lines;
}

} // namespace
} // namespace tavik::design

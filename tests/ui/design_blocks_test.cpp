// The design's building blocks load, lay out as the design says and are saved as a
// gallery picture (build/screenshots/design-blocks.png) for people to look at.
#include "app/state/app_state.h"
#include "ui/bridge/qml_engine_setup.h"
#include "ui/design/tavik_robot.h"

#include <QDir>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace tavik {
namespace {

// Each test gets a new fixture with one app state, one window and a fake clock in milliseconds
// that the mascots read instead of real time.
class DesignBlocks : public ::testing::Test {
protected:
    // Shows `qml` (a root item importing Tavik) in a window of its own and waits for it.
    QQuickItem* show(const QByteArray& qml, QSize size = QSize(560, 420))
    {
        // The engine is set up once per show call. Each test here calls show only once.
        setUpQmlEngine(*m_view.engine(), &m_state);
        // The root item is sized to the window, so the layouts get the size passed in.
        m_view.setResizeMode(QQuickView::SizeRootObjectToView);
        m_view.resize(size);
        m_view.setColor(Qt::black);
        QQmlComponent component(m_view.engine());
        component.setData(qml, QUrl());
        // The cast gives null when creation fails or the root is not a visual item. The failure is
        // reported with the component's errors, and the callers stop on the null.
        auto* root = qobject_cast<QQuickItem*>(component.create());
        if (!root) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        // The view is given the already-created root directly instead of loading a component from
        // a URL.
        m_view.setContent(QUrl(), nullptr, root);
        // Every mascot reads time from the lambda, which returns m_now, so its motion depends only
        // on this field and the pictures repeat from run to run.
        for (auto* robot : root->findChildren<design::TavikRobot*>())
            robot->setClock([this] { return m_now; });
        m_view.show();
        // Waits until the window is on screen, so later clicks and grabs reach a drawn window.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_view));
        return root;
    }

    template <typename T = QQuickItem> T* find(const char* name)
    {
        // Searches the whole tree under the root by objectName. A miss records a failure that does
        // not stop the test, and null is returned.
        auto* item = m_view.rootObject()->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(item) << name;
        return item;
    }

    // Maps into scene coordinates so items with different parents can be compared directly.
    static QRectF sceneRect(QQuickItem* item) { return item->mapRectToScene(item->boundingRect()); }

    void save(const char* name)
    {
        // The directory comes from a build-time macro and is created if missing. A failed save is
        // a failure that does not stop the test.
        const QString dir = QStringLiteral(TAVIK_BINARY_DIR "/screenshots");
        QDir().mkpath(dir);
        EXPECT_TRUE(m_view.grabWindow().save(dir + QLatin1Char('/') + QString::fromLatin1(name)));
    }

    AppState m_state;
    QQuickView m_view;
    qint64 m_now = 10'000;
};

TEST_F(DesignBlocks, StepScreenPiecesAndGallery)
{
    QQuickItem* root = show(R"(
        import QtQuick
        import QtQuick.Layouts
        import Tavik
        Rectangle {
            color: Tokens.colors.background
            property int primaryClicks: 0
            property int skipClicks: 0
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 24
                spacing: 16
                StepHeader {
                    Layout.fillWidth: true
                    title: "Orientation"
                    subtitle: "Photos the model thinks are sideways or upside down. Accept turns the copies upright; the originals stay as they are."
                }
                ProgressBlock {
                    objectName: "emptyProgress"
                    Layout.fillWidth: true
                    processed: 0; total: 0; message: "Walking"
                }
                ProgressBlock {
                    objectName: "longProgress"
                    Layout.fillWidth: true
                    processed: 1234; total: 5000
                    message: "/home/someone/Pictures/2019/Holidays/a-very-long-folder-name/and-another-one/IMG_20190804_123456.jpeg"
                }
                Row {
                    spacing: 12
                    Repeater {
                        model: ["auto", "accept", "review", "skip", "none"]
                        Row {
                            required property string modelData
                            spacing: 6
                            DecisionDot { anchors.verticalCenter: parent.verticalCenter; decision: modelData }
                            Text { text: modelData; color: Tokens.colors.textMuted; font: Tokens.typography.small }
                        }
                    }
                }
                Row {
                    spacing: 14
                    Repeater {
                        model: ["folder", "cpu", "tray.and.arrow.down", "wand.and.stars", "checkmark.seal.fill", "trash", "person.2.crop.square.stack"]
                        SymbolIcon { required property string modelData; name: modelData; size: 20; color: Tokens.colors.accent }
                    }
                    ThumbView { width: 40; height: 40; fileId: 1 }
                }
                StepActions {
                    objectName: "fullActions"
                    Layout.fillWidth: true
                    primaryTitle: "Accept all"
                    primaryAction: function() { primaryClicks++ }
                    secondaryTitle: "Review"
                    secondaryAction: function() {}
                    skipAction: function() { skipClicks++ }
                }
                StepActions {
                    objectName: "bareActions"
                    Layout.fillWidth: true
                    primaryTitle: "Continue"
                    primaryEnabled: false
                    primaryAction: function() { primaryClicks++ }
                    secondaryTitle: "No action"
                }
                Item { Layout.fillHeight: true }
            }
        })",
        QSize(640, 560));
    ASSERT_TRUE(root);

    // A total of 0 gives an empty bar and the counter as given.
    auto* empty = find("emptyProgress");
    // The counter and bar are found by their objectNames inside the block, so renaming them in QML
    // breaks these lookups.
    auto* counter = empty->findChild<QQuickItem*>(QStringLiteral("progressCounter"));
    ASSERT_TRUE(counter);
    EXPECT_EQ(counter->property("text").toString(), QStringLiteral("0 / 0"));
    EXPECT_DOUBLE_EQ(empty->findChild<QQuickItem*>(QStringLiteral("progressBar"))->property("value").toDouble(), 0.0);

    // A long message stays on one line, cut in the middle.
    auto* message = find("longProgress")->findChild<QQuickItem*>(QStringLiteral("progressMessage"));
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->property("truncated").toBool());
    EXPECT_EQ(message->property("lineCount").toInt(), 1);

    // Full row: skip at the leading edge, secondary then primary at the trailing edge.
    auto* full = find("fullActions");
    auto* skip = full->findChild<QQuickItem*>(QStringLiteral("skipButton"));
    auto* secondary = full->findChild<QQuickItem*>(QStringLiteral("secondaryButton"));
    auto* primary = full->findChild<QQuickItem*>(QStringLiteral("primaryButton"));
    ASSERT_TRUE(skip && secondary && primary);
    EXPECT_TRUE(skip->isVisible());
    EXPECT_TRUE(secondary->isVisible());
    EXPECT_NEAR(sceneRect(skip).left(), sceneRect(full).left(), 0.5);
    EXPECT_NEAR(sceneRect(primary).right(), sceneRect(full).right(), 0.5);
    // The gap from the secondary button's right edge to the primary's left edge must be 12 points,
    // give or take half a point.
    EXPECT_NEAR(sceneRect(primary).left() - sceneRect(secondary).right(), 12, 0.5);
    // The pills' insets: 22 x 11 for the neon pill, 18 x 9 for the ghost pill.
    EXPECT_DOUBLE_EQ(primary->property("leftPadding").toDouble(), 22);
    EXPECT_DOUBLE_EQ(primary->property("topPadding").toDouble(), 11);
    EXPECT_DOUBLE_EQ(secondary->property("leftPadding").toDouble(), 18);
    EXPECT_DOUBLE_EQ(secondary->property("topPadding").toDouble(), 9);

    // A title without an action shows no secondary button, no skip action no skip button,
    // and the primary stays at the trailing edge.
    auto* bare = find("bareActions");
    auto* barePrimary = bare->findChild<QQuickItem*>(QStringLiteral("primaryButton"));
    EXPECT_FALSE(bare->findChild<QQuickItem*>(QStringLiteral("skipButton"))->isVisible());
    EXPECT_FALSE(bare->findChild<QQuickItem*>(QStringLiteral("secondaryButton"))->isVisible());
    EXPECT_NEAR(sceneRect(barePrimary).right(), sceneRect(bare).right(), 0.5);

    // Clicks reach the actions; a disabled primary ignores them.
    QTest::mouseClick(&m_view, Qt::LeftButton, {}, sceneRect(primary).center().toPoint());
    QTest::mouseClick(&m_view, Qt::LeftButton, {}, sceneRect(skip).center().toPoint());
    QTest::mouseClick(&m_view, Qt::LeftButton, {}, sceneRect(barePrimary).center().toPoint());
    EXPECT_EQ(root->property("primaryClicks").toInt(), 1);
    EXPECT_EQ(root->property("skipClicks").toInt(), 1);

    // The picture is taken after the clicks, so it shows the buttons as they are left.
    save("design-blocks.png");
}

TEST_F(DesignBlocks, BrandGallery)
{
    QQuickItem* root = show(R"(
        import QtQuick
        import Tavik
        import Tavik.Core
        Rectangle {
            color: Tokens.colors.background
            TavikWordmark { objectName: "wordmark"; x: 40; y: 40; iconSize: 110 }
            Row {
                x: 300; y: 50
                spacing: 40
                TavikRobot { size: 96; label: "Scanning"; action: TavikRobot.Scanning }
                TavikRobot { size: 96; label: "Done"; action: TavikRobot.Done }
            }
            Row {
                x: 40; y: 300
                spacing: 40
                TavikRobot { size: 70; action: TavikRobot.Idle }
                TavikRobot { size: 70; label: "Classifying"; action: TavikRobot.Classifying }
                TavikRobot { size: 70; label: "Applying"; action: TavikRobot.Applying }
                TavikRobot { size: 32; label: "tiny"; action: TavikRobot.Scanning }
            }
        })",
        QSize(760, 460));
    ASSERT_TRUE(root);
    auto* tile = find("wordmarkTile");
    // The corner radius is 22% of the 110-point icon size, 24.2, while the glow radius is a fixed
    // 22.
    EXPECT_DOUBLE_EQ(tile->property("cornerRadius").toDouble(), 110 * 0.22);
    EXPECT_DOUBLE_EQ(tile->property("glowRadius").toDouble(), 22);
    // The tile's glow reaches past the 110-point frame the column lays out.
    EXPECT_GT(tile->width(), 110);
    // The tile stays centred on the wordmark horizontally even though its glow widens it.
    EXPECT_NEAR(sceneRect(tile).center().x(), sceneRect(find("wordmark")).center().x(), 0.5);
    // The mascots drawn 0.7 s into their motion, by their injected clock.
    m_now += 700;
    for (auto* robot : root->findChildren<design::TavikRobot*>())
        robot->redrawAll();
    save("design-brand.png");
}

} // namespace
} // namespace tavik

import QtQuick
import QtQuick.Layouts
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test

// The design's building blocks on one page at 1100 x 700, over a seeded library so the
// thumbnails have files to show.
Rectangle {
    id: page
    width: 1100
    height: 700
    color: Tokens.colors.background

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 20

        RowLayout {
            spacing: 40
            Layout.fillWidth: true

            TavikWordmark { iconSize: 110 }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 16
                StepHeader {
                    Layout.fillWidth: true
                    title: "Rename"
                    subtitle: "Every file gets a name from its date, category and caption. Nothing is renamed in the source folder."
                }
                ProgressBlock {
                    Layout.fillWidth: true
                    processed: 37
                    total: 120
                    message: "/home/someone/Pictures/Holidays/2019/IMG_20190804_123456.jpeg"
                }
                StepActions {
                    objectName: "galleryActions"
                    Layout.fillWidth: true
                    primaryTitle: "Accept all"
                    primaryAction: function() {}
                    secondaryTitle: "Review each"
                    secondaryAction: function() {}
                    skipAction: function() {}
                }
            }
        }

        RowLayout {
            spacing: 24
            Repeater {
                model: ["auto", "accept", "review", "skip", "none"]
                Row {
                    required property string modelData
                    spacing: 6
                    DecisionDot { anchors.verticalCenter: parent.verticalCenter; decision: modelData }
                    Text { text: modelData; color: Tokens.colors.textMuted; font: Tokens.typography.small }
                }
            }
            Item { width: 24 }
            Repeater {
                model: ["folder", "cpu", "slider.horizontal.3", "tray.and.arrow.down", "wand.and.stars",
                        "square.on.square", "checkmark.seal", "person.2.crop.square.stack", "lock.shield",
                        "tray.full", "arrow.clockwise", "trash", "exclamationmark.triangle.fill"]
                SymbolIcon { required property string modelData; name: modelData; size: 22; color: Tokens.colors.accent }
            }
        }

        ListView {
            id: thumbs
            Layout.fillWidth: true
            Layout.preferredHeight: 96
            orientation: ListView.Horizontal
            spacing: 8
            model: App.library
            delegate: Item {
                required property var fileID
                width: 96
                height: 96
                clip: true
                ThumbView { anchors.fill: parent; fileId: parent.fileID; size: 256 }
            }
        }

        RowLayout {
            spacing: 48
            TavikRobot { size: 70; label: "Idle"; action: TavikRobot.Idle }
            TavikRobot { size: 70; label: "Scanning"; action: TavikRobot.Scanning }
            TavikRobot { size: 70; label: "Classifying"; action: TavikRobot.Classifying }
            TavikRobot { size: 70; label: "Applying"; action: TavikRobot.Applying }
            TavikRobot { size: 70; label: "Done"; action: TavikRobot.Done }
        }
        Item { Layout.fillHeight: true }
    }

    TestCase {
        name: "DesignShots"
        when: windowShown

        function test_gallery() {
            Harness.reset()
            compare(Harness.seedLibrary(8), 8)
            tryCompare(thumbs, "count", 8)
            // The pills of the action row do not overlap at this width.
            const actions = findChild(page, "galleryActions")
            const skip = findChild(actions, "skipButton")
            const secondary = findChild(actions, "secondaryButton")
            const primary = findChild(actions, "primaryButton")
            const right = (item) => item.mapToItem(page, item.width, 0).x
            const left = (item) => item.mapToItem(page, 0, 0).x
            verify(right(skip) < left(secondary))
            verify(right(secondary) < left(primary))
            waitForRendering(page)
            verify(Harness.saveScreenshot(page, "design-gallery"))
        }
    }
}

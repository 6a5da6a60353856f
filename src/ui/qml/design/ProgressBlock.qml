import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// A panel with a progress bar, the counter "<processed> / <total>" and the current
// message, cut in the middle when it is too long so its start and its end stay visible.
Item {
    id: block
    property real processed: 0
    property real total: 0
    property string message

    implicitWidth: 320
    implicitHeight: content.implicitHeight + 32

    SmoothRect {
        anchors.fill: parent
        radius: 8
        color: Tokens.colors.surface
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 16
        spacing: 6

        ProgressBar {
            id: bar
            objectName: "progressBar"
            Layout.fillWidth: true
            from: 0
            to: 1
            value: Design.progressFraction(block.processed, block.total)
            background: Rectangle {
                implicitHeight: 4
                radius: 2
                color: Tokens.colors.surfaceHigh
            }
            contentItem: Item {
                implicitHeight: 4
                Rectangle {
                    width: bar.visualPosition * parent.width
                    height: parent.height
                    radius: 2
                    color: Tokens.colors.accent
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                objectName: "progressCounter"
                text: Design.progressCounter(block.processed, block.total)
                textFormat: Text.PlainText
                font: Tokens.typography.bodyEmph
                color: Tokens.colors.textPrimary
            }
            Text {
                objectName: "progressMessage"
                Layout.fillWidth: true
                text: block.message
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignRight
                font: Tokens.typography.small
                color: Tokens.colors.textMuted
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
        }
    }
}

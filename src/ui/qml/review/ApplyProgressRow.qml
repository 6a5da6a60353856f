import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The running apply: its bar, "<processed> / <total>" and the current file, or "Working…"
// while the plan is built or the list reloaded.
RowLayout {
    id: progress
    required property var presenter
    spacing: 16

    TavikRobot {
        Layout.preferredWidth: 70
        Layout.preferredHeight: 70
        size: 70
        action: TavikRobot.Idle
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 4
        visible: progress.presenter.hasProgress

        ProgressBar {
            id: bar
            objectName: "applyProgressBar"
            Layout.fillWidth: true
            from: 0
            to: 1
            value: progress.presenter.progressFraction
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
                objectName: "applyProgressCount"
                text: progress.presenter.progressCountText
                textFormat: Text.PlainText
                font: Tokens.typography.small
                color: Tokens.colors.textPrimary
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "applyProgressFile"
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                text: progress.presenter.progressFile
                textFormat: Text.PlainText
                font: Tokens.typography.small
                color: Tokens.colors.textMuted
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
        }
    }
    Text {
        objectName: "applyWorkingText"
        visible: !progress.presenter.hasProgress
        text: progress.presenter.workingText
        textFormat: Text.PlainText
        font: Tokens.typography.small
        color: Tokens.colors.textMuted
    }
}

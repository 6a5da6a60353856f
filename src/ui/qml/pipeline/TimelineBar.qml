import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The strip across the top: one pill per visible step, then the folder button, the dedupe
// switch, the model badge and, while a job works, its counter.
Rectangle {
    id: bar
    objectName: "timelineBar"
    color: Tokens.colors.background
    implicitHeight: rows.implicitHeight + 1

    TimelineBarPresenter { id: presenter; app: App }

    ColumnLayout {
        id: rows
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 12
            Layout.bottomMargin: 6
            spacing: 8
            Repeater {
                model: presenter.pills
                StepPill {
                    required property var modelData
                    Layout.fillWidth: true
                    step: modelData.step
                    label: modelData.label
                    mark: modelData.mark
                    tone: modelData.tone
                    onClicked: presenter.select(step)
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 8
            spacing: 12

            // Ctrl+O belongs to the menu's "Open Folder…", which posts the same command.
            Button {
                objectName: "openFolderButton"
                padding: 4
                leftPadding: 8
                rightPadding: 8
                Accessible.name: "Open folder"
                FocusRing { controlRadius: 5 }
                contentItem: Row {
                    spacing: 4
                    SymbolIcon { name: "plus"; size: 12; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        text: "Open folder"
                        font: Tokens.typography.small
                        color: Tokens.colors.textPrimary
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                background: Rectangle {
                    radius: 5
                    color: parent.down ? Tokens.colors.surfaceHigh : Tokens.colors.surface
                    border.color: Tokens.colors.border
                }
                onClicked: CommandBus.post(CommandBus.openIngest)
            }
            Switch {
                id: dedupeSwitch
                objectName: "dedupeSwitch"
                text: "Enable dedupe"
                font: Tokens.typography.small
                checked: presenter.dedupeEnabled
                onToggled: presenter.dedupeEnabled = checked
                padding: 0
                Accessible.name: text
                FocusRing { controlRadius: 4 }
                indicator: Rectangle {
                    implicitWidth: 26
                    implicitHeight: 14
                    x: dedupeSwitch.leftPadding
                    y: (dedupeSwitch.height - height) / 2
                    radius: 7
                    color: dedupeSwitch.checked ? Tokens.colors.accent : Tokens.colors.surfaceHigh
                    border.color: Tokens.colors.border
                    Rectangle {
                        x: dedupeSwitch.checked ? parent.width - width - 2 : 2
                        anchors.verticalCenter: parent.verticalCenter
                        width: 10
                        height: 10
                        radius: 5
                        color: dedupeSwitch.checked ? "black" : Tokens.colors.textMuted
                    }
                }
                contentItem: Text {
                    leftPadding: dedupeSwitch.indicator.width + 6
                    text: dedupeSwitch.text
                    textFormat: Text.PlainText
                    font: dedupeSwitch.font
                    color: Tokens.colors.textPrimary
                    verticalAlignment: Text.AlignVCenter
                }
            }
            ModelBadge {}
            Item { Layout.fillWidth: true }
            Row {
                objectName: "ingestCounter"
                visible: presenter.counterVisible
                spacing: 6
                BusyIndicator {
                    width: 14
                    height: 14
                    running: parent.visible
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: presenter.counterText
                    textFormat: Text.PlainText
                    font: Tokens.typography.small
                    color: Tokens.colors.textMuted
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Tokens.colors.border
    }
}

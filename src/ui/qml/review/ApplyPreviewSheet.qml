import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The apply preview: decision counts, the three options, the destination, and a dry or
// real run with its live progress and result. The root view hosts it in a modal popup
// clamped to the window. Every text, count and enabled state comes from
// ApplyPreviewPresenter.
Rectangle {
    id: sheet
    objectName: "applyPreviewSheet"
    signal closeRequested()

    readonly property alias presenter: presenter

    implicitWidth: 560
    implicitHeight: 540
    color: Tokens.colors.surface
    focus: true

    ApplyPreviewPresenter {
        id: presenter
        app: App
    }

    // Inside the sheet: shortcuts outside a modal popup do not fire while it is open.
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        onActivated: presenter.execute()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            Text {
                text: presenter.title
                textFormat: Text.PlainText
                font: Tokens.typography.title
                color: Tokens.colors.textPrimary
            }
            Item { Layout.fillWidth: true }
            GhostPill {
                objectName: "applyCloseButton"
                text: presenter.closeTitle
                onClicked: sheet.closeRequested()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Repeater {
                model: presenter.cards
                delegate: StatCard {
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: modelData.label
                    value: modelData.value
                    tone: modelData.tone
                }
            }
        }

        ColumnLayout {
            spacing: 8
            OptionSwitch {
                objectName: "dryRunSwitch"
                text: presenter.dryRunLabel
                checked: presenter.dryRun
                onToggled: presenter.dryRun = checked
            }
            OptionSwitch {
                objectName: "autoOnlySwitch"
                text: presenter.autoOnlyLabel
                checked: presenter.autoOnly
                onToggled: presenter.autoOnly = checked
            }
            OptionSwitch {
                objectName: "autoRotateSwitch"
                text: presenter.autoRotateLabel
                checked: presenter.autoRotate
                onToggled: presenter.autoRotate = checked
            }
        }

        DestinationRow {
            Layout.fillWidth: true
            presenter: presenter
        }

        ApplyProgressRow {
            Layout.fillWidth: true
            visible: presenter.running
            presenter: presenter
        }

        ApplyResultPanel {
            Layout.fillWidth: true
            visible: presenter.hasReport
            title: presenter.resultTitle
            line: presenter.resultText
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Item { Layout.fillWidth: true }
            GhostPill {
                objectName: "applyCancelButton"
                text: presenter.cancelTitle
                onClicked: sheet.closeRequested()
            }
            NeonPill {
                objectName: "applyRunButton"
                text: presenter.runTitle
                enabled: presenter.canRun
                onClicked: presenter.execute()
            }
        }
    }
}

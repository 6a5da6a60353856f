import QtQuick
import QtQuick.Controls
import Tavik
import Tavik.Core

// "Start fresh" under the cards, with its own confirmation. Disabled while an apply
// copies files, so a wipe cannot race the copy.
AbstractButton {
    id: button
    required property var presenter

    objectName: "startFreshButton"
    enabled: presenter.startFreshEnabled
    opacity: enabled ? 1 : 0.45
    Accessible.name: "Start fresh"
    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: "Wipe the database and thumbnail cache. Originals and the organized folder are not touched."

    contentItem: Row {
        spacing: 4
        SymbolIcon {
            name: "trash"
            size: 12
            color: Tokens.colors.textMuted
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: "Start fresh"
            font: Design.textFont(12, Font.Normal)
            color: Tokens.colors.textMuted
        }
    }

    onClicked: alert.open()

    Dialog {
        id: alert
        objectName: "hubStartFreshAlert"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 420
        modal: true
        title: "Start fresh?"

        Label {
            width: parent.width
            wrapMode: Text.WordWrap
            text: button.presenter.startFreshMessage
            textFormat: Text.PlainText
        }

        footer: Item {
            implicitHeight: buttons.implicitHeight + 24
            Row {
                id: buttons
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Button {
                    objectName: "hubStartFreshCancel"
                    text: "Cancel"
                    onClicked: alert.close()
                }
                Button {
                    objectName: "hubStartFreshConfirm"
                    text: "Wipe everything"
                    palette.buttonText: Tokens.colors.coral
                    onClicked: {
                        button.presenter.startFresh()
                        alert.close()
                    }
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import Tavik

// The "Start fresh?" confirmation. Closing it in any way sets the presenter's flag back.
Dialog {
    id: alert
    objectName: "startFreshAlert"
    required property var presenter

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 420
    modal: true
    title: presenter.startFreshTitle()

    Label {
        width: parent.width
        wrapMode: Text.WordWrap
        text: alert.presenter.startFreshMessage()
        textFormat: Text.PlainText
    }

    // Cancel first, then the destructive button, whatever the platform's button order.
    footer: Item {
        implicitHeight: buttons.implicitHeight + 24
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Button {
                objectName: "startFreshCancel"
                text: alert.presenter.startFreshCancel()
                onClicked: alert.close()
            }
            Button {
                objectName: "startFreshConfirm"
                text: alert.presenter.startFreshConfirm()
                palette.buttonText: Tokens.colors.coral
                onClicked: {
                    alert.presenter.wipeEverything()
                    alert.close()
                }
            }
        }
    }

    onClosed: presenter.confirmStartFresh = false

    Connections {
        target: alert.presenter
        function onConfirmStartFreshChanged() {
            if (alert.presenter.confirmStartFresh)
                alert.open()
            else
                alert.close()
        }
    }
}

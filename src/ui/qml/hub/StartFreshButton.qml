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
    FocusRing { controlRadius: 4 }
    // Return presses the focused button as Space does, once per press (no key repeat), and
    // goes no further: no default action of the screen runs beside it.
    Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) button.clicked() }
    Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) button.clicked() }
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

    ConfirmAlert {
        id: alert
        objectName: "hubStartFreshAlert"
        title: "Start fresh?"
        message: button.presenter.startFreshMessage
        confirmText: "Wipe everything"
        cancelName: "hubStartFreshCancel"
        confirmName: "hubStartFreshConfirm"
        onConfirmed: button.presenter.startFresh()
    }
}

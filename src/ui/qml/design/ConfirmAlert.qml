import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// A confirmation before something that cannot be undone: a title, a message and two
// pills, Cancel first and the destructive one in coral, on a raised surface 20 points in
// from every edge. The texts come from whoever asks.
Dialog {
    id: alert
    property string message
    property string cancelText: "Cancel"
    property string confirmText
    property string cancelName
    property string confirmName
    property string titleName: "alertTitle"
    property string messageName: "alertMessage"
    signal confirmed()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 48 : 420)
    modal: true
    focus: true
    padding: 20
    Overlay.modal: ModalDim {}
    readonly property FocusReturn focusReturn: FocusReturn { popup: alert }

    background: SmoothRect {
        radius: 12
        color: Tokens.colors.surfaceHigh
        borderColor: Tokens.colors.border
        borderWidth: 1
    }
    // Wrapped, so a long title (a person's name in it) can be read whole. The text takes
    // the width the alert gives its header and adds nothing to the alert's own width.
    header: Item {
        implicitHeight: titleText.implicitHeight
        Text {
            id: titleText
            objectName: alert.titleName
            width: parent.width
            text: alert.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            padding: 20
            bottomPadding: 0
            font: Tokens.typography.title
            color: Tokens.colors.textPrimary
        }
    }

    contentItem: Text {
        objectName: alert.messageName
        text: alert.message
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font: Tokens.typography.body
        color: Tokens.colors.textMuted
    }

    footer: RowLayout {
        spacing: 12
        Item { Layout.fillWidth: true }
        GhostPill {
            objectName: alert.cancelName
            text: alert.cancelText
            Layout.bottomMargin: 20
            onClicked: alert.reject()
        }
        GhostPill {
            objectName: alert.confirmName
            text: alert.confirmText
            ink: Tokens.colors.coral
            Layout.bottomMargin: 20
            Layout.rightMargin: 20
            onClicked: {
                alert.accept()
                alert.confirmed()
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// Gives a person a new name; the store's refusal shows under the field.
Popup {
    id: popup
    objectName: "renamePersonSheet"
    required property var personID
    readonly property alias form: form

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width : 420)
    modal: true
    focus: true
    padding: 24
    Overlay.modal: ModalDim {}
    readonly property FocusReturn focusReturn: FocusReturn { popup: popup }
    background: Rectangle { color: Tokens.colors.surface; radius: 12; border.color: Tokens.colors.border }
    onOpened: {
        nameField.text = form.name
        nameField.forceActiveFocus()
    }

    RenameForm {
        id: form
        app: App
        personID: popup.personID
        onCloseRequested: popup.close()
    }

    contentItem: ColumnLayout {
        spacing: 16
        Text { text: "Rename person"; font: Tokens.typography.title; color: Tokens.colors.textPrimary }
        TextField {
            id: nameField
            objectName: "renameName"
            Layout.fillWidth: true
            placeholderText: "Name"
            enabled: !form.saving
            onTextChanged: form.name = text
            onAccepted: form.submit()
        }
        Text {
            objectName: "renameError"
            visible: form.error !== ""
            Layout.fillWidth: true
            text: form.error
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: Tokens.typography.small
            color: "#FF3B30"
        }
        RowLayout {
            GhostPill { text: "Cancel"; onClicked: popup.close() }
            Item { Layout.fillWidth: true }
            NeonPill {
                objectName: "renameSave"
                text: "Save"
                enabled: form.canSubmit
                onClicked: form.submit()
            }
        }
    }
}

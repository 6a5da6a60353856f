import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// Names an untagged face: a typed name or one of up to five existing people. The sheet
// closes at once; the people sheet carries the naming out and then offers suggestions.
Popup {
    id: popup
    objectName: "assignFaceSheet"
    required property var faceID
    required property var fileID
    required property var box
    required property PeopleSheetModel sheet

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(540, parent ? parent.width : 540)
    modal: true
    focus: true
    padding: 24
    Overlay.modal: ModalDim {}
    readonly property FocusReturn focusReturn: FocusReturn { popup: popup }
    background: Rectangle { color: Tokens.colors.surface; radius: 12; border.color: Tokens.colors.border }
    onOpened: nameField.forceActiveFocus()

    AssignFaceForm {
        id: form
        sheet: popup.sheet
        faceID: popup.faceID
        name: nameField.text
        onCloseRequested: popup.close()
    }

    contentItem: ColumnLayout {
        spacing: 16
        Text { text: "Tag this face"; font: Tokens.typography.title; color: Tokens.colors.textPrimary }
        RowLayout {
            spacing: 14
            FaceThumb {
                Layout.preferredWidth: 140
                Layout.preferredHeight: 140
                Layout.alignment: Qt.AlignTop
                radius: 12
                fileID: popup.fileID
                box: popup.box
                size: 140
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 8
                TextField {
                    id: nameField
                    objectName: "assignName"
                    Layout.fillWidth: true
                    placeholderText: "Name (e.g. Pelsa)"
                    onAccepted: form.submit()
                }
                Text {
                    objectName: "existingHeading"
                    visible: form.suggestions.length > 0
                    text: "Existing"
                    font.family: Tokens.typography.small.family
                    font.pixelSize: 10
                    font.weight: Font.Black
                    font.letterSpacing: 1.5
                    color: Tokens.colors.textMuted
                }
                Repeater {
                    model: form.suggestions
                    delegate: ItemDelegate {
                        required property var modelData
                        objectName: "existing-" + modelData.name
                        Layout.fillWidth: true
                        topPadding: 2
                        bottomPadding: 2
                        background: Item {}
                        onClicked: form.choose(modelData.name)
                        contentItem: RowLayout {
                            Text { text: modelData.name; textFormat: Text.PlainText; font: Tokens.typography.body; color: Tokens.colors.textPrimary }
                            Item { Layout.fillWidth: true }
                            Text {
                                text: modelData.faceCount
                                textFormat: Text.PlainText
                                font.family: Tokens.typography.mono.family
                                font.pixelSize: 11
                                color: Tokens.colors.textMuted
                            }
                        }
                    }
                }
            }
        }
        RowLayout {
            GhostPill { text: "Cancel"; onClicked: popup.close() }
            Item { Layout.fillWidth: true }
            NeonPill {
                objectName: "assignSubmit"
                text: "Tag and find matches"
                enabled: form.canSubmit
                onClicked: form.submit()
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The faces that look like one just named: tick some (or the high-confidence ones) and
// confirm them in one step, or skip them all. Closing it by any means drops the suggestions.
Popup {
    id: popup
    objectName: "faceSuggestSheet"
    readonly property alias form: form

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(Math.max(720, parent ? parent.width * 0.8 : 720), parent ? parent.width : 720)
    height: Math.min(Math.max(520, implicitHeight), parent ? parent.height : 520)
    modal: true
    focus: true
    padding: 24
    closePolicy: Popup.CloseOnEscape
    Overlay.modal: ModalDim {}
    readonly property FocusReturn focusReturn: FocusReturn { popup: popup }
    background: Rectangle { color: Tokens.colors.surface; radius: 12; border.color: Tokens.colors.border }

    FaceSuggestionForm {
        id: form
        app: App
        onCloseRequested: popup.close()
    }

    contentItem: ColumnLayout {
        spacing: 16
        Text {
            visible: !form.present
            text: "No suggestions"
            color: Tokens.colors.textMuted
        }
        RowLayout {
            visible: form.present
            Text { objectName: "suggestTitle"; text: form.title; textFormat: Text.PlainText; font: Tokens.typography.title; color: Tokens.colors.textPrimary }
            Item { Layout.fillWidth: true }
            Text {
                text: form.countText
                textFormat: Text.PlainText
                font.family: Tokens.typography.mono.family
                font.pixelSize: 12
                color: Tokens.colors.textMuted
            }
        }
        GridView {
            id: grid
            objectName: "suggestionGrid"
            visible: form.present
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 360
            clip: true
            reuseItems: true
            model: form.candidates
            readonly property int columns: Math.max(1, Math.floor((width + 10) / 140))
            cellWidth: width / columns
            cellHeight: 130
            ScrollBar.vertical: ScrollBar {}
            delegate: SuggestionTile {
                width: grid.cellWidth
                onToggled: faceID => form.toggle(faceID)
            }
        }
        RowLayout {
            visible: form.present
            GhostPill { objectName: "selectHigh"; text: "Select all (high confidence)"; onClicked: form.selectHighConfidence() }
            Item { Layout.fillWidth: true }
            GhostPill { objectName: "skipSuggestions"; text: "Skip"; onClicked: form.skip() }
            NeonPill {
                objectName: "confirmSuggestions"
                text: form.confirmText
                enabled: form.canConfirm
                onClicked: form.confirm()
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The up button and the path field: the folder shown, or what the person types there.
RowLayout {
    id: row
    required property FolderBrowser browser
    readonly property alias field: field
    signal chosen()
    signal leaveField()
    spacing: 8

    // Focuses the field; with `text`, starts it with that text instead of selecting all.
    function focusField(text) {
        field.forceActiveFocus()
        if (text === undefined) {
            field.selectAll()
        } else {
            // Through the browser, so the field's binding to its text stays.
            row.browser.editPath(text)
            field.cursorPosition = field.text.length
        }
    }

    GhostPill {
        objectName: "folderChooserUp"
        text: "Up"
        enabled: row.browser.canGoUp
        focusPolicy: Qt.NoFocus
        onClicked: row.browser.goUp()
    }

    TextField {
        id: field
        objectName: "folderChooserPath"
        Layout.fillWidth: true
        font: Tokens.typography.mono
        color: Tokens.colors.textPrimary
        placeholderText: "Type a folder path"
        selectByMouse: true
        inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
        text: row.browser.pathText
        onTextEdited: row.browser.editPath(text)
        Keys.onReturnPressed: (event) => {
            if (row.browser.submitPath())
                row.chosen()
        }
        Keys.onEnterPressed: (event) => {
            if (row.browser.submitPath())
                row.chosen()
        }
        Keys.onDownPressed: row.leaveField()
        Accessible.name: "Folder path"
        background: Rectangle {
            implicitHeight: 32
            radius: 6
            color: Tokens.colors.background
            border.color: field.activeFocus ? Tokens.colors.accent : Tokens.colors.border
        }
    }
}

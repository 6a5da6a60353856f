import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The name of a new folder inside the one shown: Return or "Create" makes it, Escape or
// "Cancel" drops it. Shown while the browser is naming.
RowLayout {
    id: row
    required property FolderBrowser browser
    signal done()
    spacing: 8

    function create() {
        if (row.browser.createFolder(name.text))
            row.done()
    }

    onVisibleChanged: {
        if (visible) {
            name.text = row.browser.suggestedName
            name.forceActiveFocus()
            name.selectAll()
        }
    }

    TextField {
        id: name
        objectName: "folderChooserNewName"
        Layout.fillWidth: true
        font: Tokens.typography.body
        color: Tokens.colors.textPrimary
        selectByMouse: true
        Accessible.name: "New folder name"
        Keys.onReturnPressed: row.create()
        Keys.onEnterPressed: row.create()
        // Escape drops the name, not the whole dialog: taken before the popup's own.
        Keys.onShortcutOverride: (event) => { event.accepted = event.key === Qt.Key_Escape }
        Keys.onEscapePressed: (event) => {
            row.browser.cancelNewFolder()
            row.done()
        }
        background: Rectangle {
            implicitHeight: 32
            radius: 6
            color: Tokens.colors.background
            border.color: name.activeFocus ? Tokens.colors.accent : Tokens.colors.border
        }
    }
    GhostPill {
        objectName: "folderChooserNewCancel"
        text: "Cancel"
        onClicked: {
            row.browser.cancelNewFolder()
            row.done()
        }
    }
    GhostPill {
        objectName: "folderChooserCreate"
        text: "Create"
        onClicked: row.create()
    }
}

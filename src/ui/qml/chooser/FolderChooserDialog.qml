import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// Our own folder dialog, for the FolderChooser request now pending; the rules are the
// browser's. Keys: Ctrl+L the path field (Return there chooses the typed folder), the
// arrows select a sub-folder, Return enters it (or, with none selected, accepts the folder
// shown), Backspace or Alt+Up goes up, Ctrl+H shows hidden folders, Ctrl+Shift+N makes a
// new folder where allowed, Escape cancels.
Popup {
    id: dialog
    objectName: "folderChooserDialog"
    property string startFolder: ""
    readonly property FolderBrowser browser: FolderBrowser {}
    readonly property alias pathField: pathRow.field
    readonly property alias list: entryList.view

    parent: Overlay.overlay
    z: 100
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 20
    Overlay.modal: ModalDim {}
    readonly property FocusReturn focusReturn: FocusReturn { popup: dialog }
    width: Math.min(760, parent ? parent.width - 48 : 760)
    height: Math.min(520, parent ? parent.height - 48 : 520)
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0

    function restart() {
        browser.start(startFolder)
        entryList.forceActiveFocus()
    }
    function acceptChoice() {
        if (browser.accept())
            close()
    }

    onAboutToShow: browser.start(startFolder)
    onOpened: entryList.forceActiveFocus()
    onClosed: browser.cancel()

    // The request ended elsewhere (replaced by code, cancelled): nothing left to answer.
    Connections {
        target: FolderChooser
        function onPendingChanged() {
            if (!FolderChooser.pending && dialog.opened)
                dialog.close()
        }
    }

    background: Rectangle {
        color: Tokens.colors.surface
        radius: 12
        border.color: Tokens.colors.border
    }

    Shortcut {
        sequence: "Ctrl+L"
        onActivated: pathRow.focusField()
    }
    Shortcut {
        sequence: "Ctrl+H"
        onActivated: dialog.browser.showHidden = !dialog.browser.showHidden
    }
    Shortcut {
        sequence: "Alt+Up"
        onActivated: dialog.browser.goUp()
    }
    Shortcut {
        sequence: "Ctrl+Shift+N"
        enabled: dialog.browser.canCreate
        onActivated: dialog.browser.startNewFolder()
    }

    contentItem: ColumnLayout {
        spacing: 12

        Text {
            text: dialog.browser.title
            textFormat: Text.PlainText
            font: Tokens.typography.title
            color: Tokens.colors.textPrimary
        }

        FolderPathRow {
            id: pathRow
            Layout.fillWidth: true
            browser: dialog.browser
            onChosen: dialog.close()
            onLeaveField: entryList.forceActiveFocus()
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12

            FolderPlaces {
                Layout.preferredWidth: 150
                Layout.fillHeight: true
                browser: dialog.browser
            }
            FolderEntryList {
                id: entryList
                Layout.fillWidth: true
                Layout.fillHeight: true
                browser: dialog.browser
                onAccepted: dialog.acceptChoice()
                onTypingPath: (text) => pathRow.focusField(text)
            }
        }

        Text {
            objectName: "folderChooserProblem"
            Layout.fillWidth: true
            visible: text !== ""
            text: dialog.browser.problem
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Tokens.typography.small
            color: Tokens.colors.coral
        }

        // While a new folder is named, its row takes the buttons' place: its Cancel drops
        // the name, and no second Cancel (the dialog's) stands beside it.
        NewFolderRow {
            Layout.fillWidth: true
            visible: dialog.browser.naming
            browser: dialog.browser
            onDone: entryList.forceActiveFocus()
        }

        RowLayout {
            objectName: "folderChooserButtons"
            Layout.fillWidth: true
            visible: !dialog.browser.naming
            spacing: 8
            GhostPill {
                objectName: "folderChooserNewFolder"
                visible: dialog.browser.canCreate
                enabled: !dialog.browser.naming
                text: "New folder"
                onClicked: dialog.browser.startNewFolder()
            }
            Item { Layout.fillWidth: true }
            GhostPill {
                objectName: "folderChooserCancel"
                text: "Cancel"
                onClicked: dialog.close()
            }
            NeonPill {
                objectName: "folderChooserAccept"
                text: dialog.browser.acceptText
                enabled: dialog.browser.chosenFolder !== ""
                onClicked: dialog.acceptChoice()
            }
        }
    }
}

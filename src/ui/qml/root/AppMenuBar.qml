import QtQuick
import QtQuick.Controls
import Tavik.Core

// The menus. Each command only posts its name on the command bus; the root view acts on
// it. Every key sequence has its one owner here (a Shortcut elsewhere on the same keys
// would cancel both). There are no "&" mnemonics: they would take Alt+A and Alt+S.
MenuBar {
    id: bar
    signal settingsRequested()
    signal quitRequested()

    function send(name) {
        CommandBus.postUnlessTyping(name, Window.activeFocusItem)
    }

    // A title is marked while it is pressed or its menu is open. The style marks the bar's
    // current title instead, and that mark outlives a menu closed with Escape.
    delegate: MenuBarItem {
        id: title
        readonly property bool marked: title.down || (title.menu !== null && title.menu.visible)
        contentItem: Text {
            text: title.text
            textFormat: Text.PlainText
            font: title.font
            color: title.marked ? title.palette.highlightedText : title.palette.text
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitWidth: 20
            implicitHeight: 20
            color: title.palette.highlight
            visible: title.marked
        }
        // Moving the pointer along the bar while a menu is open opens the menu beneath it,
        // on every platform.
        hoverEnabled: true
        // A menu closed without the pointer (Escape, or an entry chosen by keys) while the
        // pointer rests on its title leaves the bar in its open-menu mode: the next title
        // hovered would open at once and the click on it close it again. The bar leaves
        // that mode when its current title is triggered, as a click on an open menu's
        // title does. A press on this title while its menu was open is that click: the
        // bar has already left the mode, and nothing more is done.
        property bool pressedWhileOpen: false
        // The press that opens a menu comes before it is open (it opens on release).
        onPressedChanged: if (title.pressed) title.pressedWhileOpen = true
        Connections {
            target: title.menu
            function onOpened() { title.pressedWhileOpen = false }
            function onClosed() { Qt.callLater(title.settleAfterClose) }
        }
        function settleAfterClose() {
            if (!title.highlighted || title.pressedWhileOpen || !title.menu || title.menu.visible)
                return
            // Leaving the mode focuses the title; the focus stays where the menu left it
            // (a dialog the chosen entry opened, say).
            const focused = title.Window.activeFocusItem
            title.triggered()
            if (focused && focused !== title)
                focused.forceActiveFocus()
        }
    }

    Menu {
        objectName: "fileMenu"
        title: "File"
        delegate: ShortcutMenuItem {}
        Action {
            objectName: "openFolderAction"
            text: "Open Folder…"
            shortcut: "Ctrl+O"
            onTriggered: bar.send(CommandBus.openIngest)
        }
        MenuSeparator {}
        Action {
            objectName: "startFreshAction"
            text: "Start Fresh…"
            shortcut: "Ctrl+Shift+K"
            onTriggered: bar.send(CommandBus.startFresh)
        }
        MenuSeparator {}
        Action {
            objectName: "settingsAction"
            text: "Settings…"
            shortcut: "Ctrl+,"
            onTriggered: bar.settingsRequested()
        }
        Action {
            objectName: "quitAction"
            text: "Quit"
            shortcut: "Ctrl+Q"
            onTriggered: bar.quitRequested()
        }
    }

    Menu {
        objectName: "editMenu"
        title: "Edit"
        delegate: ShortcutMenuItem {}
        Action {
            objectName: "undoReviewAction"
            text: "Undo Review"
            shortcut: "Ctrl+Z"
            onTriggered: bar.send(CommandBus.undoReview)
        }
        MenuSeparator {}
        Action {
            objectName: "selectAllAction"
            text: "Select All"
            shortcut: "Ctrl+A"
            onTriggered: bar.send(CommandBus.selectAll)
        }
    }

    Menu {
        objectName: "reviewMenu"
        title: "Review"
        delegate: ShortcutMenuItem {}
        Action {
            objectName: "acceptAction"
            text: "Accept"
            shortcut: "Alt+A"
            onTriggered: bar.send(CommandBus.acceptSelection)
        }
        Action {
            objectName: "skipAction"
            text: "Skip"
            shortcut: "Alt+S"
            onTriggered: bar.send(CommandBus.skipSelection)
        }
        MenuSeparator {}
        Action {
            objectName: "focusModeAction"
            text: "Focus Mode"
            shortcut: "F"
            onTriggered: bar.send(CommandBus.openFocus)
        }
        Action {
            objectName: "commandPaletteAction"
            text: "Command Palette"
            shortcut: "Ctrl+K"
            onTriggered: bar.send(CommandBus.openPalette)
        }
        Action {
            objectName: "applyAction"
            text: "Apply…"
            shortcut: "Ctrl+Shift+A"
            onTriggered: bar.send(CommandBus.openApply)
        }
    }
}

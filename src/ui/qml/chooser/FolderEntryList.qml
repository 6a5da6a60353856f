import QtQuick
import QtQuick.Controls
import Tavik
import Tavik.Core

// The folder's entries: sub-folders, then files (dimmed, never chosen). Nothing is
// selected until the person picks a row; a click selects, a double click enters, a click
// on the empty part of the list drops the selection.
FocusScope {
    id: block
    required property FolderBrowser browser
    readonly property alias view: view
    signal accepted()
    signal typingPath(string text)
    activeFocusOnTab: true

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Tokens.colors.background
        border.color: block.activeFocus ? Tokens.colors.accent : Tokens.colors.border
    }

    MouseArea {
        anchors.fill: parent
        onClicked: {
            view.forceActiveFocus()
            block.browser.clearSelection()
        }
    }

    ListView {
        id: view
        objectName: "folderChooserList"
        anchors.fill: parent
        anchors.margins: 4
        clip: true
        focus: true
        keyNavigationEnabled: false
        highlightFollowsCurrentItem: false
        boundsBehavior: Flickable.StopAtBounds
        model: block.browser.entries
        currentIndex: block.browser.selectedRow
        onCurrentIndexChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Contain)
        ScrollBar.vertical: ScrollBar {}

        Keys.onUpPressed: block.browser.moveSelection(-1)
        Keys.onDownPressed: block.browser.moveSelection(1)
        Keys.onReturnPressed: if (block.browser.activate()) block.accepted()
        Keys.onEnterPressed: if (block.browser.activate()) block.accepted()
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Backspace) {
                block.browser.goUp()
                event.accepted = true
            } else if (event.text === "/" || event.text === "~") {
                // As in the desktops' dialogs: starting to type a path opens the path field.
                block.typingPath(event.text)
                event.accepted = true
            }
        }

        delegate: FolderEntryRow {
            width: ListView.view.width
            selected: index === block.browser.selectedRow
            onClicked: {
                view.forceActiveFocus()
                block.browser.select(index)
            }
            onDoubleClicked: block.browser.enter(index)
        }
    }

    Text {
        anchors.centerIn: parent
        visible: text !== ""
        text: block.browser.emptyText
        textFormat: Text.PlainText
        font: Tokens.typography.small
        color: Tokens.colors.textMuted
    }
}

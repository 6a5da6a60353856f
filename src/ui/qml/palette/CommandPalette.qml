import QtQuick
import Tavik

// The command palette. The root view hosts this content in a modal popup clamped to the window and sets
// the opening flag back when the popup closes; closeRequested() asks it to close.
Item {
    objectName: "commandPalette"
    signal closeRequested()
    implicitWidth: 560
    implicitHeight: 420
    Text {
        anchors.centerIn: parent
        text: "Palette"
        color: Tokens.colors.textMuted
    }
}

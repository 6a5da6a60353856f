import QtQuick
import Tavik

// The people sheet. The root view hosts this content in a modal popup clamped to the window and sets
// the opening flag back when the popup closes; closeRequested() asks it to close.
Item {
    objectName: "peopleView"
    signal closeRequested()
    implicitWidth: 900
    implicitHeight: 640
    Text {
        anchors.centerIn: parent
        text: "People"
        color: Tokens.colors.textMuted
    }
}

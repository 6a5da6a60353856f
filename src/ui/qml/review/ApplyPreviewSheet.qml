import QtQuick
import Tavik

// The apply preview. The root view hosts this content in a modal popup clamped to the window and sets
// the opening flag back when the popup closes; closeRequested() asks it to close.
Item {
    objectName: "applyPreviewSheet"
    signal closeRequested()
    implicitWidth: 520
    implicitHeight: 560
    Text {
        anchors.centerIn: parent
        text: "Apply"
        color: Tokens.colors.textMuted
    }
}

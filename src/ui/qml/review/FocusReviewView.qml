import QtQuick
import Tavik

// The keyboard-driven reviewer. The root view hosts this content in a modal popup clamped to the window and sets
// the opening flag back when the popup closes; closeRequested() asks it to close.
Item {
    objectName: "focusReviewView"
    signal closeRequested()
    implicitWidth: 1100
    implicitHeight: 720
    Text {
        anchors.centerIn: parent
        text: "Focus review"
        color: Tokens.colors.textMuted
    }
}

import QtQuick
import Tavik

// The small dot beside a label that shows a file's decision in its signal colour. The
// outline is centred on the dot's edge, so a quarter point of it lies outside the 8 x 8
// layout frame.
Item {
    id: dot
    // A decision as its enumeration value or its stored text ("auto", "skip", ...).
    property var decision

    implicitWidth: 8
    implicitHeight: 8

    Rectangle {
        anchors.centerIn: parent
        width: 8
        height: 8
        radius: 4
        color: Tokens.colors.decision(dot.decision)
    }
    Rectangle {
        anchors.centerIn: parent
        width: 8.5
        height: 8.5
        radius: 4.25
        color: "transparent"
        border.width: 0.5
        border.color: Qt.rgba(0, 0, 0, 0.35)
    }
}

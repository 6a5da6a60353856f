import QtQuick
import Tavik

// One candidate: its crop, outlined and marked while ticked, with its distance below.
Item {
    id: tile
    required property var faceID
    required property var fileID
    required property real boxX
    required property real boxY
    required property real boxW
    required property real boxH
    required property string distanceText
    required property bool checked
    signal toggled(var faceID)
    objectName: "suggestion-" + faceID
    implicitHeight: 130

    Item {
        width: 120
        height: 120
        anchors.horizontalCenter: parent.horizontalCenter

        FaceThumb {
            anchors.fill: parent
            radius: 8
            fileID: tile.fileID
            box: ({ x: tile.boxX, y: tile.boxY, w: tile.boxW, h: tile.boxH })
            size: 120
        }
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: "transparent"
            border.width: 3
            border.color: tile.checked ? Tokens.colors.accent : "transparent"
        }
        Rectangle {
            visible: tile.checked
            anchors { top: parent.top; right: parent.right; margins: 4 }
            width: 20
            height: 20
            radius: 10
            color: "white"
            SymbolIcon { anchors.centerIn: parent; name: "checkmark.circle.fill"; size: 20; color: Tokens.colors.accent }
        }
        Rectangle {
            anchors { bottom: parent.bottom; right: parent.right; margins: 4 }
            width: distance.implicitWidth + 8
            height: distance.implicitHeight + 2
            radius: height / 2
            color: Qt.rgba(0, 0, 0, 0.55)
            Text {
                id: distance
                anchors.centerIn: parent
                text: tile.distanceText
                textFormat: Text.PlainText
                font.family: Tokens.typography.mono.family
                font.pixelSize: 9
                color: "white"
            }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: tile.toggled(tile.faceID)
            Accessible.name: "Toggle face"
        }
    }
}

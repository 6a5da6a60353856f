import QtQuick
import Tavik
import Tavik.Core

// One rotated file: its thumbnail in a 130-point rounded square with the rotation badge in
// the top-right corner. Not interactive.
Item {
    id: tile
    property var fileId
    property string badge

    objectName: "rotationTile"
    implicitWidth: 130
    height: 130

    Item {
        id: picture
        width: 130
        height: 130
        anchors.horizontalCenter: parent.horizontalCenter
        clip: true
        ThumbView {
            anchors.fill: parent
            fileId: tile.fileId
            size: 256
        }
        // Rounds the corners without an effect (none draws with the software renderer):
        // a frame in the page colour whose inner edge is the rounded square.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -12
            radius: 24
            color: "transparent"
            border.width: 12
            border.color: Tokens.colors.background
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.08)
        }
    }

    Item {
        anchors.right: picture.right
        anchors.top: picture.top
        anchors.margins: 6
        width: badgeText.implicitWidth + 14
        height: badgeText.implicitHeight + 6
        SmoothRect {
            anchors.fill: parent
            anchors.margins: -inset
            inset: 12
            radius: -1
            glowColor: Tokens.colors.amber
            glowRadius: 6
            opacity: 0.5
        }
        SmoothRect {
            anchors.fill: parent
            radius: -1
            color: Tokens.colors.amber
        }
        Text {
            id: badgeText
            objectName: "rotationBadge"
            anchors.centerIn: parent
            text: tile.badge
            textFormat: Text.PlainText
            font: Design.textFont(10, Font.Black)
            color: "black"
        }
    }
}

import QtQuick
import Tavik
import Tavik.Core

// The brand block: the logo as a rounded, glowing tile above "TAVIK" and "MIVORA".
Column {
    id: wordmark
    property real iconSize: 110

    spacing: 14

    Item {
        anchors.horizontalCenter: parent.horizontalCenter
        width: wordmark.iconSize
        height: wordmark.iconSize

        LogoTile {
            objectName: "wordmarkTile"
            anchors.centerIn: parent
            width: implicitWidth
            height: implicitHeight
            iconSize: wordmark.iconSize
        }
    }
    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 2

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "TAVIK"
            font.family: Design.textFamily
            font.pixelSize: 32
            font.weight: Font.Black
            font.letterSpacing: 4
            color: Tokens.colors.textPrimary
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "MIVORA"
            font.family: Design.textFamily
            font.pixelSize: 11
            font.weight: Font.DemiBold
            font.letterSpacing: 6
            color: Tokens.colors.textMuted
        }
    }
}

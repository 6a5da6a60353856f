import QtQuick
import QtQuick.Controls
import Tavik
import Tavik.Core

// One untagged face: its crop and "Tag…"; a click asks for the sheet that names it. A face
// being named cannot be asked for again until its naming has ended.
//
// The grid makes a page of these at once while it scrolls, so the tile is kept light: an
// unstyled AbstractButton (click, keyboard and accessibility of a button, no style items).
Item {
    id: tile
    required property var faceID
    required property var fileID
    required property real boxX
    required property real boxY
    required property real boxW
    required property real boxH
    required property PeopleSheetModel sheet
    objectName: "untaggedFace-" + faceID
    implicitHeight: 136
    signal tagRequested(var faceID, var fileID, var box)

    readonly property var box: ({ x: tile.boxX, y: tile.boxY, w: tile.boxW, h: tile.boxH })

    AbstractButton {
        id: button
        anchors.horizontalCenter: parent.horizontalCenter
        // Read again for each face a recycled tile shows and whenever a naming starts or ends.
        enabled: tile.namings >= 0 && !tile.sheet.isNaming(tile.faceID)
        // As the styled button had it with an empty background.
        padding: 4
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        onClicked: tile.tagRequested(tile.faceID, tile.fileID, tile.box)
        Accessible.name: "Tag this face"
        contentItem: Column {
            spacing: 6
            FaceThumb {
                width: 100
                height: 100
                radius: 8
                fileID: tile.fileID
                box: tile.box
                size: 100
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Tag…"
                font.family: Tokens.typography.small.family
                font.pixelSize: 10
                color: Tokens.colors.textMuted
            }
        }
    }

    property int namings: 0
    Connections {
        target: tile.sheet
        function onNamingChanged() { tile.namings++ }
    }
}

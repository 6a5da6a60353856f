import QtQuick
import Tavik
import Tavik.Core

// One untagged face: its crop and "Tag…"; a click asks for the sheet that names it. A face
// being named cannot be asked for again until its naming has ended.
//
// The grid makes a page of these at once while it scrolls, so the tile is a few plain items:
// a focusable area that acts as a button (click, Space, accessibility) with the crop and the
// label placed in it, and no control or layout of its own.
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

    function tag() {
        if (button.enabled)
            tile.tagRequested(tile.faceID, tile.fileID, tile.box)
    }

    Item {
        id: button
        x: Math.round((tile.width - width) / 2)
        width: 108
        height: label.y + label.implicitHeight + 4
        // Read again for each face a recycled tile shows and whenever a naming starts or ends.
        enabled: tile.sheet.namingCount >= 0 && !tile.sheet.isNaming(tile.faceID)
        activeFocusOnTab: true
        Keys.onSpacePressed: tile.tag()
        Accessible.role: Accessible.Button
        Accessible.name: "Tag this face"
        Accessible.onPressAction: tile.tag()

        MouseArea {
            anchors.fill: parent
            onClicked: tile.tag()
        }
        FaceThumb {
            x: 4
            y: 4
            width: 100
            height: 100
            radius: 8
            fileID: tile.fileID
            box: tile.box
            size: 100
        }
        Text {
            id: label
            x: Math.round((button.width - implicitWidth) / 2)
            y: 110
            text: "Tag…"
            font.family: Tokens.typography.small.family
            font.pixelSize: 10
            color: Tokens.colors.textMuted
        }
    }
}

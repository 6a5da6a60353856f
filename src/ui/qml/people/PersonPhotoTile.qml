import QtQuick
import QtQuick.Controls
import Tavik
import Tavik.Core

// One photo of the person, aspect-filled into the tile, the person's face outlined where it
// sits on the picture as drawn; its file name below; a context menu to reveal the file and
// to take the name off the face.
Item {
    id: tile
    required property var fileID
    required property string sourcePath
    required property string fileName
    property var personID
    objectName: "personPhoto-" + fileName

    readonly property alias face: face

    PersonPhotoFace {
        id: face
        app: App
        fileID: tile.fileID
        personID: tile.personID
    }

    Item {
        id: frame
        anchors.fill: parent
        clip: true

        FaceThumb {
            id: thumb
            anchors.fill: parent
            radius: 10
            fileID: tile.fileID
            size: 220
            // Around the tagged face, which a centred crop can cut away.
            placement: thumb.picture.status === Image.Ready
                       ? face.placement(thumb.picture.implicitWidth, thumb.picture.implicitHeight,
                                        frame.width, frame.height)
                       : Qt.rect(0, 0, 0, 0)
        }

        Rectangle {
            id: outline
            objectName: "faceOutline"
            readonly property rect area: face.hasFace
                                         ? face.outline(thumb.picture.implicitWidth, thumb.picture.implicitHeight,
                                                        frame.width, frame.height)
                                         : Qt.rect(0, 0, 0, 0)
            visible: face.hasFace && area.width > 0 && thumb.picture.status === Image.Ready
            x: area.x
            y: area.y
            width: area.width
            height: area.height
            color: "transparent"
            border.width: 2
            border.color: Tokens.colors.accent
        }
    }

    Rectangle {
        anchors { left: parent.left; bottom: parent.bottom; margins: 6 }
        width: Math.min(caption.implicitWidth + 12, parent.width - 12)
        height: caption.implicitHeight + 6
        radius: 4
        color: Qt.rgba(0, 0, 0, 0.55)
        Text {
            id: caption
            anchors { fill: parent; leftMargin: 6; rightMargin: 6; topMargin: 3; bottomMargin: 3 }
            text: tile.fileName
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font.family: Tokens.typography.mono.family
            font.pixelSize: 10
            color: "white"
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: mouse => menu.popup()
    }

    Menu {
        id: menu
        objectName: "photoMenu"
        MenuItem {
            objectName: "revealFile"
            text: "Show in Files"
            onTriggered: Platform.revealFile(tile.sourcePath)
        }
        MenuItem {
            objectName: "untagFace"
            visible: face.hasFace
            height: visible ? implicitHeight : 0
            enabled: !face.untagging
            text: "Untag this face"
            palette.windowText: Tokens.colors.coral
            onTriggered: face.untag()
        }
    }
}

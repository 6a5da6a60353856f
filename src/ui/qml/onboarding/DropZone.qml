import QtQuick
import QtQuick.Shapes
import Tavik
import Tavik.Core

// The large drop target; a click opens the folder chooser ("Ingest"). A drop is always
// accepted; the presenter decides whether its first local item is a folder to ingest, and
// while the drag is over the zone whether it would be refused: then the zone turns coral
// and says so before the drop.
Item {
    id: zone
    objectName: "dropZone"
    required property var presenter
    readonly property bool hovering: drop.containsDrag
    property bool refusing: false
    readonly property color ink: refusing ? Tokens.colors.coral : Tokens.colors.accent

    width: 480
    height: 240

    Rectangle {
        objectName: "dropZoneFill"
        anchors.fill: parent
        radius: 24
        color: zone.hovering
            ? Qt.rgba(zone.ink.r, zone.ink.g, zone.ink.b, 0.06)
            : Tokens.colors.surface
    }

    // A dashed outline 2 wide just inside the edge: 8 on, 8 off.
    Shape {
        anchors.fill: parent
        ShapePath {
            id: outline
            readonly property real w: zone.width - 2
            readonly property real h: zone.height - 2
            readonly property real r: 23
            strokeWidth: 2
            strokeColor: zone.hovering ? zone.ink : Tokens.colors.border
            fillColor: "transparent"
            strokeStyle: ShapePath.DashLine
            dashPattern: [4, 4]
            capStyle: ShapePath.FlatCap
            joinStyle: ShapePath.MiterJoin
            miterLimit: 10
            startX: 1 + outline.r
            startY: 1
            PathLine { x: 1 + outline.w - outline.r; y: 1 }
            PathArc { x: 1 + outline.w; y: 1 + outline.r; radiusX: outline.r; radiusY: outline.r }
            PathLine { x: 1 + outline.w; y: 1 + outline.h - outline.r }
            PathArc { x: 1 + outline.w - outline.r; y: 1 + outline.h; radiusX: outline.r; radiusY: outline.r }
            PathLine { x: 1 + outline.r; y: 1 + outline.h }
            PathArc { x: 1; y: 1 + outline.h - outline.r; radiusX: outline.r; radiusY: outline.r }
            PathLine { x: 1; y: 1 + outline.r }
            PathArc { x: 1 + outline.r; y: 1; radiusX: outline.r; radiusY: outline.r }
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 8
        SymbolIcon {
            objectName: "dropZoneTray"
            anchors.horizontalCenter: parent.horizontalCenter
            name: zone.hovering && zone.refusing ? "xmark.circle" : "tray.and.arrow.down"
            size: 36
            color: zone.hovering ? zone.ink : Tokens.colors.textMuted
        }
        Text {
            objectName: "dropZoneTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: zone.presenter.zoneTitle(zone.hovering && zone.refusing)
            textFormat: Text.PlainText
            font: Tokens.typography.title
            color: zone.hovering && zone.refusing ? Tokens.colors.coral : Tokens.colors.textPrimary
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "or click to choose"
            font: Tokens.typography.small
            color: Tokens.colors.textMuted
        }
    }

    MouseArea {
        objectName: "dropZoneClick"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: zone.presenter.chooseFolder()
    }

    DropArea {
        id: drop
        objectName: "dropZoneTarget"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => { zone.refusing = zone.presenter.refusesDrag(drag.urls) }
        onExited: zone.refusing = false
        onDropped: (event) => {
            zone.refusing = false
            zone.presenter.drop(event.urls)
            event.accept()
        }
    }
}

import QtQuick
import Tavik

// The highlight while something is dragged over the window: the accent frame and label for
// a folder, the coral ones for a drag the drop would refuse (a file). The label sits on a
// backing of its own, so it reads over whatever the screen shows. It never takes input.
Item {
    id: highlight
    objectName: "dropHighlight"
    property bool shown: false
    property string label
    property bool refusing: false
    readonly property color ink: refusing ? Tokens.colors.coral : Tokens.colors.accent

    enabled: false
    opacity: shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }

    Rectangle {
        anchors.fill: parent
        color: highlight.ink
        opacity: 0.1
    }
    Rectangle {
        objectName: "dropHighlightFrame"
        anchors.fill: parent
        anchors.margins: 8
        radius: 16
        color: "transparent"
        border.width: 3
        border.color: highlight.ink
    }
    Rectangle {
        objectName: "dropHighlightBacking"
        anchors.centerIn: parent
        width: labelRow.implicitWidth + 40
        height: labelRow.implicitHeight + 24
        radius: height / 2
        color: Tokens.colors.surfaceHigh
        border.width: 1
        border.color: highlight.ink
    }
    Row {
        id: labelRow
        anchors.centerIn: parent
        spacing: 8
        SymbolIcon {
            objectName: "dropHighlightIcon"
            anchors.verticalCenter: parent.verticalCenter
            name: highlight.refusing ? "xmark.circle" : "tray.and.arrow.down"
            size: 20
            color: highlight.ink
        }
        Text {
            objectName: "dropHighlightLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: highlight.label
            textFormat: Text.PlainText
            color: highlight.ink
            font.pixelSize: 17
            font.weight: Font.DemiBold
        }
    }
}

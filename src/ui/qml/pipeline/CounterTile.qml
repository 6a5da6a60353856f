import QtQuick
import Tavik
import Tavik.Core

// A counter: a small bold muted label over its value in the display style, on a surface
// tile with rounded corners.
Item {
    id: tile
    property string label
    property string value
    property color valueColor: Tokens.colors.accent
    property real sideMargin: 12

    implicitHeight: column.implicitHeight + 24

    SmoothRect {
        anchors.fill: parent
        radius: 8
        color: Tokens.colors.surface
    }
    Column {
        id: column
        anchors.centerIn: parent
        width: parent.width - 2 * tile.sideMargin
        spacing: 4
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: tile.label
            textFormat: Text.PlainText
            font: Design.textFont(10, Font.Bold)
            color: Tokens.colors.textMuted
            elide: Text.ElideRight
        }
        Text {
            objectName: "counterValue"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: tile.value
            textFormat: Text.PlainText
            font: Tokens.typography.display
            color: tile.valueColor
            elide: Text.ElideRight
        }
    }
}

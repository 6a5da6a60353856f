import QtQuick
import Tavik
import Tavik.Core

// A counter: a small bold muted label over its value in the display style, on a surface
// tile with rounded corners. A label wider than the tile shrinks to fit, down to 6 pixels,
// before it is elided; `labelWidth` is the width it takes at its full size.
Item {
    id: tile
    objectName: "counterTile"
    property string label
    property string value
    property color valueColor: Tokens.colors.accent
    property real sideMargin: 12
    readonly property real labelWidth: labelMetrics.advanceWidth

    implicitHeight: column.implicitHeight + 24

    TextMetrics {
        id: labelMetrics
        font: labelText.font
        text: tile.label
    }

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
            id: labelText
            objectName: "counterLabel"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: tile.label
            textFormat: Text.PlainText
            font: Design.textFont(10, Font.Bold)
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 6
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

import QtQuick
import QtQuick.Controls
import Tavik

// A switch with its label in the design's text style, on the dark sheet.
Switch {
    id: option
    padding: 0
    spacing: 8
    Accessible.name: option.text
    contentItem: Text {
        leftPadding: option.indicator.width + option.spacing
        text: option.text
        font: Tokens.typography.body
        color: Tokens.colors.textPrimary
        verticalAlignment: Text.AlignVCenter
    }
}

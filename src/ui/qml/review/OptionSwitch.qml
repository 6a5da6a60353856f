import QtQuick
import QtQuick.Controls
import Tavik

// A switch drawn in the design's colours: an accent track when on, a quiet one when off,
// and its label in the body style.
Switch {
    id: option
    padding: 0
    spacing: 8
    Accessible.name: option.text

    FocusRing { controlRadius: 4 }

    indicator: Rectangle {
        implicitWidth: 32
        implicitHeight: 18
        x: option.leftPadding
        y: (option.height - height) / 2
        radius: height / 2
        color: option.checked ? Tokens.colors.accent : Tokens.colors.surfaceHigh
        border.color: option.checked ? Tokens.colors.accent : Tokens.colors.border

        Rectangle {
            width: 14
            height: 14
            radius: 7
            y: 2
            x: option.checked ? parent.width - width - 2 : 2
            color: option.checked ? Tokens.colors.background : Tokens.colors.textMuted
        }
    }
    contentItem: Text {
        leftPadding: option.indicator.width + option.spacing
        text: option.text
        textFormat: Text.PlainText
        font: Tokens.typography.body
        color: Tokens.colors.textPrimary
        verticalAlignment: Text.AlignVCenter
    }
}

import QtQuick
import QtQuick.Controls
import Tavik

// A slider in the design's colours: a thin rounded groove, filled in the accent up to the
// value, and a round handle; the focus ring shows around the handle when it has the focus
// from the keyboard.
Slider {
    id: slider

    implicitHeight: 24
    leftPadding: 9
    rightPadding: 9

    background: Rectangle {
        x: slider.leftPadding
        y: slider.topPadding + (slider.availableHeight - height) / 2
        width: slider.availableWidth
        height: 4
        radius: 2
        color: Tokens.colors.surfaceHigh
        border.color: Tokens.colors.border
        Rectangle {
            width: slider.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: Tokens.colors.accent
        }
    }

    handle: Rectangle {
        objectName: "sliderHandle"
        x: slider.leftPadding + slider.visualPosition * slider.availableWidth - width / 2
        y: slider.topPadding + (slider.availableHeight - height) / 2
        width: 18
        height: 18
        radius: 9
        color: slider.pressed ? Tokens.colors.accent : Tokens.colors.textPrimary
        border.color: Tokens.colors.border
        FocusRing { control: slider }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// One threshold: its label and percentage, a slider from 0 to 1 in steps of 0.01 that
// writes on every move, and the help text.
Column {
    id: control
    property string label
    property string help
    property real value
    property string percent
    signal moved(real value)

    width: parent ? parent.width : implicitWidth
    topPadding: 2
    bottomPadding: 2
    spacing: 4

    RowLayout {
        width: control.width
        Text {
            text: control.label
            textFormat: Text.PlainText
            font: Tokens.typography.body
            color: Tokens.colors.textPrimary
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "sliderPercent"
            text: control.percent
            textFormat: Text.PlainText
            font: Tokens.typography.mono
            color: Tokens.colors.textPrimary
        }
    }
    ThemedSlider {
        objectName: "slider"
        width: control.width
        from: 0
        to: 1
        stepSize: 0.01
        snapMode: Slider.SnapAlways
        value: control.value
        onMoved: control.moved(value)
    }
    Text {
        width: control.width
        wrapMode: Text.WordWrap
        text: control.help
        textFormat: Text.PlainText
        font: Tokens.typography.small
        color: Tokens.colors.textMuted
    }
}

import QtQuick
import Tavik
import Tavik.Core

// The four counters under the status line: a grouped value, an optional amber hint and
// the label in small capitals.
Row {
    id: strip
    objectName: "statsStrip"
    property var counters: []
    spacing: 24

    // Made once; only the texts follow the counters (see the hub's cards).
    Repeater {
        model: strip.counters.length
        Column {
            required property int index
            readonly property var modelData: strip.counters[index]
            spacing: 1
            Row {
                spacing: 4
                Text {
                    objectName: "counterValue"
                    text: modelData.value
                    textFormat: Text.PlainText
                    font: Design.textFont(18, Font.ExtraBold)
                    color: Tokens.colors.textPrimary
                }
                Text {
                    anchors.baseline: parent.children[0].baseline
                    visible: modelData.hint !== ""
                    text: modelData.hint
                    textFormat: Text.PlainText
                    font: Tokens.typography.small
                    color: Tokens.colors.amber
                }
            }
            Text {
                text: modelData.label
                textFormat: Text.PlainText
                font.family: Design.textFamily
                font.pixelSize: 9
                font.bold: true
                font.letterSpacing: 1.5
                color: Tokens.colors.textMuted
            }
        }
    }
}

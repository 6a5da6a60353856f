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

    Repeater {
        model: strip.counters
        Column {
            required property var modelData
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

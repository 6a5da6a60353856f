import QtQuick
import Tavik
import Tavik.Core

// A small label over a value: the label upper-cased and muted, the value in mono on one
// line, cut in the middle when it does not fit.
Column {
    id: stat
    property string label
    property string value
    spacing: 2

    Text {
        text: stat.label.toUpperCase()
        textFormat: Text.PlainText
        font: Design.textFont(10, Font.Bold)
        color: Tokens.colors.textMuted
    }
    Text {
        width: Math.min(implicitWidth, stat.width > 0 ? stat.width : implicitWidth)
        text: stat.value
        textFormat: Text.PlainText
        font: Tokens.typography.mono
        color: Tokens.colors.textPrimary
        elide: Text.ElideMiddle
        maximumLineCount: 1
    }
}

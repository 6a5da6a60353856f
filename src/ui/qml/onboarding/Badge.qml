import QtQuick
import Tavik

// One short claim under the drop zone: an accent symbol and a muted word or two.
Row {
    property string symbol
    property string label
    spacing: 6
    SymbolIcon {
        anchors.verticalCenter: parent.verticalCenter
        name: parent.symbol
        size: 13
        color: Tokens.colors.accent
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: parent.label
        textFormat: Text.PlainText
        font: Tokens.typography.small
        color: Tokens.colors.textMuted
    }
}

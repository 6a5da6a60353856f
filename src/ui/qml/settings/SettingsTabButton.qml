import QtQuick
import QtQuick.Controls
import Tavik

// A tab of the settings window: a symbol and its name.
TabButton {
    id: tab
    property string symbol

    contentItem: Row {
        spacing: 6
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: tab.symbol
            size: 14
            color: tab.checked ? Tokens.colors.accent : Tokens.colors.textMuted
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: tab.text
            textFormat: Text.PlainText
            font: Tokens.typography.body
            color: tab.checked ? Tokens.colors.textPrimary : Tokens.colors.textMuted
        }
    }
    background: Rectangle {
        color: tab.checked ? Tokens.colors.surfaceHigh : Tokens.colors.surface
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 2
            color: tab.checked ? Tokens.colors.accent : Tokens.colors.border
        }
    }
}

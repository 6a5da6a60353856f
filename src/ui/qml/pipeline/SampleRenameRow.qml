import QtQuick
import QtQuick.Layouts
import Tavik
import Tavik.Core

// One sample: the file's present name, an arrow, and where apply will put it.
RowLayout {
    id: row
    property string fileName
    property string path
    objectName: "sampleRow"
    spacing: 8

    Text {
        text: row.fileName
        textFormat: Text.PlainText
        font: Tokens.typography.mono
        color: Tokens.colors.textMuted
        Layout.maximumWidth: row.width / 3
        elide: Text.ElideMiddle
    }
    SymbolIcon {
        name: "arrow.right"
        size: 12
        color: Tokens.colors.textMuted
    }
    Text {
        objectName: "samplePath"
        Layout.fillWidth: true
        text: row.path
        textFormat: Text.PlainText
        font: Tokens.typography.mono
        color: Tokens.colors.accent
        elide: Text.ElideMiddle
        maximumLineCount: 1
    }
}

import QtQuick
import Tavik

// A step screen's header: the step's name, large, and a muted explanation that wraps.
Column {
    id: header
    property string title
    property string subtitle

    width: parent ? parent.width : implicitWidth
    spacing: 6

    Text {
        objectName: "stepHeaderTitle"
        width: header.width
        text: header.title
        textFormat: Text.PlainText
        font: Tokens.typography.display
        color: Tokens.colors.textPrimary
        elide: Text.ElideRight
    }
    Text {
        objectName: "stepHeaderSubtitle"
        width: header.width
        text: header.subtitle
        textFormat: Text.PlainText
        font: Tokens.typography.body
        color: Tokens.colors.textMuted
        wrapMode: Text.WordWrap
    }
}

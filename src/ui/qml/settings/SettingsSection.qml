import QtQuick
import Tavik
import Tavik.Core

// One grouped section of a settings tab: a header above a surface panel holding the
// section's rows.
Column {
    id: section
    property string title
    default property alias rows: body.data

    width: parent ? parent.width : implicitWidth
    spacing: 6

    Text {
        text: section.title
        textFormat: Text.PlainText
        font: Tokens.typography.bodyEmph
        color: Tokens.colors.textMuted
    }
    Rectangle {
        width: section.width
        implicitHeight: body.implicitHeight + 24
        radius: 8
        color: Tokens.colors.surface
        border.color: Tokens.colors.border
        Column {
            id: body
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8
        }
    }
}

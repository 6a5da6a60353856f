import QtQuick
import QtQuick.Controls

// A menu item whose title is drawn as plain text, for titles that come from the library
// (a person's name): the style's own item lays out anything that looks like markup.
// `ink` colours the title while the item is not highlighted.
MenuItem {
    id: item
    property color ink: item.palette.text

    contentItem: Text {
        text: item.text
        textFormat: Text.PlainText
        font: item.font
        color: item.down || item.highlighted ? item.palette.highlightedText : item.ink
        opacity: item.enabled ? 1 : 0.4
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
}

import QtQuick
import Tavik
import Tavik.Core

// An icon named by the design's symbol name ("folder", "tray.and.arrow.down", ...), drawn
// from the symbol font. `size` is the glyph's pixel size, like a font size.
Text {
    id: icon
    property string name
    property real size: 16

    text: Design.symbol(icon.name)
    font.family: Design.symbolFamily
    font.pixelSize: icon.size
    color: Tokens.colors.textPrimary
    textFormat: Text.PlainText
    Accessible.ignored: true
}

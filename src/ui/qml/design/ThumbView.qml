import QtQuick
import QtQuick.Controls
import Tavik
import Tavik.Core

// One file's cached thumbnail at a long side of `size` pixels, cropped to fill the frame,
// over a surfaceHigh placeholder until it is loaded (see ThumbItem: `item` or `fileId`,
// `size`, and the read-only `source`, `loaded`, `pictureSize` and `failed`).
//
// Grids make a row of these in one frame while they scroll, so the cell itself is the one
// C++ item and runs no script. The spinner (once the load has taken a moment) and the
// "cannot be shown" mark (once it failed) are only described here: the item makes them
// when they are to be seen, as children centred in it.
ThumbItem {
    id: view

    spinner: Component {
        BusyIndicator {
            objectName: "thumbSpinner"
            anchors.centerIn: parent
            width: 20
            height: 20
            running: true
            // Styles draw the spinner in the palette's text (Fusion) or dark (Basic) colour.
            palette.text: Tokens.colors.textMuted
            palette.dark: Tokens.colors.textMuted
        }
    }
    cannotShowMark: Component {
        Column {
            objectName: "thumbCannotShow"
            anchors.centerIn: parent
            spacing: 4
            Accessible.name: "Cannot be shown"
            SymbolIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "xmark.circle"
                size: Math.max(12, Math.min(28, view.width / 6))
                color: Tokens.colors.textMuted
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: view.width >= 120
                text: "Cannot be shown"
                textFormat: Text.PlainText
                font: Tokens.typography.small
                color: Tokens.colors.textMuted
            }
        }
    }
}

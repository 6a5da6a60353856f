import QtQuick
import QtQuick.Controls
import Tavik

// Hosts one sheet. While `open` is true a modal popup holds a fresh instance of `sheet`
// at the sheet's implicit size, clamped to the window below its menu bar; a closed popup (Escape, the sheet's
// closeRequested(), anything) emits `closed`, whose handler sets the flag back, and the
// instance goes with it. `popup` and `content` are there for tests and screenshots.
Loader {
    id: host
    property bool open: false
    property Component sheet
    readonly property var popup: item ? item.popup : null
    readonly property var content: item ? item.popup.contentItem.item : null
    // The window's menu bar stays in view above a sheet.
    readonly property real topInset: ApplicationWindow.menuBar ? ApplicationWindow.menuBar.height : 0
    signal closed()

    active: open
    sourceComponent: Item {
        property alias popup: popup
        Popup {
            id: popup
            readonly property real margin: 16
            parent: Overlay.overlay
            modal: true
            focus: true
            closePolicy: Popup.CloseOnEscape
            padding: 0
            width: Math.min(implicitWidth, parent.width - 2 * margin)
            height: Math.min(implicitHeight, parent.height - host.topInset - 2 * margin)
            x: Math.round((parent.width - width) / 2)
            y: Math.round(host.topInset + (parent.height - host.topInset - height) / 2)
            background: Rectangle {
                color: Tokens.colors.surface
                radius: 12
                border.color: Tokens.colors.border
            }
            contentItem: Loader {
                id: content
                sourceComponent: host.sheet
                focus: true
            }
            Connections {
                target: content.item
                ignoreUnknownSignals: true
                function onCloseRequested() { popup.close() }
            }
            onClosed: host.closed()
            Component.onCompleted: open()
        }
    }
}

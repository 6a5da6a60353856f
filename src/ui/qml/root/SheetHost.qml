import QtQuick
import QtQuick.Controls
import Tavik

// Hosts one sheet. While `open` is true a modal popup holds a fresh instance of `sheet`
// at the sheet's implicit size, or the window's whole width or height below its menu bar
// where that size does not fit, over the page dimmed; a closed popup (Escape, the sheet's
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
            // A sheet that fits with a margin around it is centred; one that does not
            // takes the whole width or height, so no strip of the page shows beside it.
            readonly property real roomWidth: parent.width
            readonly property real roomHeight: parent.height - host.topInset
            readonly property bool fillsWidth: implicitWidth > roomWidth - 2 * margin
            readonly property bool fillsHeight: implicitHeight > roomHeight - 2 * margin
            width: fillsWidth ? roomWidth : implicitWidth
            height: fillsHeight ? roomHeight : implicitHeight
            x: Math.round((parent.width - width) / 2)
            y: Math.round(host.topInset + (roomHeight - height) / 2)
            background: Rectangle {
                color: Tokens.colors.surface
                radius: popup.fillsWidth || popup.fillsHeight ? 0 : 12
                border.color: Tokens.colors.border
                border.width: popup.fillsWidth || popup.fillsHeight ? 0 : 1
            }
            // The page behind a sheet is dimmed from edge to edge of the window.
            Overlay.modal: ModalDim {}
            readonly property FocusReturn focusReturn: FocusReturn { popup: popup }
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
            onClosed: {
                popup.focusReturn.giveBack()
                host.closed()
            }
            Component.onCompleted: open()
        }
    }
}

import QtQuick
import Tavik

// The keyboard focus mark of a control: an outline in the focus colour just outside the
// control's edge, following its corners. It shows while the control has the focus from the
// keyboard (Tab, Backtab, a shortcut); a click gives focus without the mark. Items that are
// no Control (no visualFocus) show it whenever they have the active focus.
Rectangle {
    id: ring
    objectName: "focusRing"
    // The control whose focus is marked: the ring is its child and lies around it.
    property Item control: parent
    // The control's own corner radius; -1 for a capsule.
    property real controlRadius: -1
    readonly property real gap: 3
    readonly property bool shown: control !== null
        && (control.visualFocus !== undefined ? control.visualFocus : control.activeFocus)

    anchors.fill: parent
    anchors.margins: -gap
    radius: controlRadius < 0 ? height / 2 : controlRadius + gap
    color: "transparent"
    border.color: Tokens.colors.focusRing
    border.width: 2
    visible: shown
    z: 100
}

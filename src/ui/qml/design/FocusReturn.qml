import QtQuick
import QtQuick.Controls

// Gives the keyboard focus back when a modal popup closes: it notes the item that had the
// focus as the popup opens (the control that opened it) and, once the popup has closed,
// hands the focus back to it if it is still shown, with its focus mark when it had one.
QtObject {
    id: keeper
    required property var popup
    property Item opener: null
    property bool openerMarked: false

    // Called on closing; a popup whose closing ends its own life (a sheet host's) calls it
    // first itself, as this object may be gone by the time the signal reaches it.
    function giveBack() {
        const back = keeper.opener
        keeper.opener = null
        if (!back || !back.visible || !back.enabled)
            return
        // The popup may have handed the focus back already, without the mark: take it once
        // more with the reason that shows it.
        if (back.activeFocus && keeper.openerMarked && back.visualFocus === false)
            back.focus = false
        back.forceActiveFocus(keeper.openerMarked ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }

    readonly property Connections watch: Connections {
        target: keeper.popup
        function onAboutToShow() {
            const host = keeper.popup.parent
            const window = host ? host.Window.window : null
            keeper.opener = window ? window.activeFocusItem : null
            keeper.openerMarked = keeper.opener !== null && keeper.opener.visualFocus === true
        }
        function onClosed() { keeper.giveBack() }
    }
}

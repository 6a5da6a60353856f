import QtQuick
import QtQuick.Controls
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test

// The keyboard on the main window: Tab marks the control it reaches with the focus ring,
// Return presses the focused control only, and every modal sheet, dialog and alert dims
// what lies behind it, keeps Tab inside and gives the focus back to its opener on closing.
Item {
    id: top
    width: 200
    height: 100

    Component { id: mainWindow; MainWindow { visible: true } }

    TestCase {
        name: "ModalFocus"
        when: windowShown

        function init() {
            Harness.reset()
        }

        function show() {
            const win = createTemporaryObject(mainWindow, top)
            verify(win)
            win.requestActivate()
            tryVerify(() => win.active)
            waitForRendering(win.contentItem)
            return win
        }

        function ringOf(control) {
            for (let i = 0; i < control.children.length; ++i)
                if (control.children[i].objectName === "focusRing")
                    return control.children[i]
            return null
        }

        // The dims the overlay holds, bottom first; the overlay makes them without a
        // QObject parent, so they are found among its items.
        function dims(overlay) {
            const found = []
            for (let i = 0; i < overlay.children.length; ++i)
                if (overlay.children[i].objectName === "modalDim" && overlay.children[i].visible)
                    found.push(overlay.children[i])
            return found
        }

        function hubCard(win, kind) {
            let card = null
            tryVerify(() => (card = findChild(win.contentItem, "hubCard" + kind)) !== null && card.visible)
            return card
        }

        function test_tab_marks_the_card_and_return_presses_it_once() {
            compare(Harness.seedLibrary(3), 3)
            const win = show()
            const people = hubCard(win, 4)
            const classify = hubCard(win, 0)
            // Tab from nothing reaches the first card in reading order.
            keyClick(Qt.Key_Tab)
            tryVerify(() => classify.activeFocus)
            verify(ringOf(classify).visible)
            compare(Qt.colorEqual(ringOf(classify).border.color, Tokens.colors.focusRing), true)
            verify(!ringOf(people).visible)
            // A click gives no mark.
            people.forceActiveFocus(Qt.MouseFocusReason)
            verify(!ringOf(people).visible)
            classify.forceActiveFocus(Qt.TabFocusReason)
            people.forceActiveFocus(Qt.TabFocusReason)
            verify(ringOf(people).visible)
            keyClick(Qt.Key_Return)
            tryCompare(App, "peopleSheetOpen", true)
            const host = findChild(win.contentItem, "peopleHost")
            tryVerify(() => host.popup !== null && host.popup.opened)
            keyClick(Qt.Key_Escape)
            tryCompare(App, "peopleSheetOpen", false)
            // The focus is back on the card that opened the sheet, marked again.
            tryVerify(() => people.activeFocus)
            verify(ringOf(people).visible)
        }

        // Over the people sheet an alert (the shared one of merge, start over and start
        // fresh) dims the sheet once more; Tab stays in the alert; Escape gives the focus
        // back to the control that had it.
        function test_an_alert_over_a_sheet_dims_once_more_and_keeps_the_focus() {
            compare(Harness.seedLibrary(3), 3)
            const win = show()
            App.peopleSheetOpen = true
            const host = findChild(win.contentItem, "peopleHost")
            tryVerify(() => host.popup !== null && host.popup.opened)
            const overlay = host.popup.parent
            compare(dims(overlay).length, 1)
            const done = findChild(host.popup.contentItem, "peopleDone")
            done.forceActiveFocus(Qt.TabFocusReason)

            const alert = findChild(findChild(win.contentItem, "rootView"), "startFreshAlert")
            alert.open()
            tryVerify(() => alert.opened)
            const both = dims(overlay)
            compare(both.length, 2)
            // The newer dim lies over the sheet and under the alert.
            verify(both[1].z >= both[0].z)
            verify(Qt.colorEqual(both[1].color, Tokens.colors.scrim))
            for (let i = 0; i < 6; ++i) {
                keyClick(Qt.Key_Tab)
                verify(alert.contentItem.parent.activeFocus || isInside(win.activeFocusItem, alert),
                       "Tab " + i + " left the alert for " + win.activeFocusItem)
            }
            keyClick(Qt.Key_Escape)
            tryVerify(() => !alert.opened)
            tryVerify(() => done.activeFocus)
            compare(dims(overlay).length, 1)
            App.peopleSheetOpen = false
            tryVerify(() => host.popup === null)
        }

        function isInside(item, popup) {
            for (let it = item; it; it = it.parent)
                if (it === popup.contentItem || it === popup.footer || it === popup.header
                        || it === popup.contentItem.parent)
                    return true
            return false
        }
    }
}

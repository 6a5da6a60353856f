import QtQuick
import QtQuick.Controls
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test

// The main window as the application shows it, with its menu bar: a sheet leaves the menu
// bar in view, and a menu closed with Escape leaves its title unmarked and the next title
// opening at the first click.
Item {
    id: top
    width: 200
    height: 100

    Component { id: mainWindow; MainWindow { visible: true } }

    TestCase {
        name: "MainWindow"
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

        function test_a_sheet_leaves_the_menu_bar_in_view() {
            compare(Harness.seedLibrary(3), 3)
            const win = show()
            const host = findChild(win.contentItem, "focusReviewHost")
            App.focusOpen = true
            tryVerify(() => host.popup !== null && host.popup.opened)
            verify(win.menuBar.height > 0)
            verify(host.popup.y >= win.menuBar.height, "sheet top " + host.popup.y)
            verify(host.popup.y + host.popup.height <= win.height)
            App.focusOpen = false
            tryVerify(() => host.popup === null)
        }

        // A sheet dims the whole window behind it; one larger than the window covers it from
        // edge to edge below the menu bar, one that fits sits in the middle.
        function test_sheets_dim_the_page_and_leave_no_strip_data() {
            return [
                { tag: "reviewer", host: "focusReviewHost", flag: "focusOpen", fills: true },
                { tag: "apply", host: "applySheetHost", flag: "applySheetOpen", fills: false },
                { tag: "people", host: "peopleHost", flag: "peopleSheetOpen", fills: false },
            ]
        }
        function test_sheets_dim_the_page_and_leave_no_strip(data) {
            compare(Harness.seedLibrary(3), 3)
            const win = show()
            const host = findChild(win.contentItem, data.host)
            App[data.flag] = true
            tryVerify(() => host.popup !== null && host.popup.opened)
            // The overlay makes the dim item without a QObject parent: look among its items.
            let dim = null
            const items = host.popup.parent.children
            for (let i = 0; i < items.length; ++i)
                if (items[i].objectName === "modalDim")
                    dim = items[i]
            verify(dim, "no dim behind the sheet")
            verify(dim.visible && dim.opacity > 0 && dim.color.a >= 0.4)
            const corner = dim.mapToItem(null, 0, 0)
            verify(corner.x <= 0 && corner.y <= 0 && dim.width >= win.width && dim.height >= win.height,
                   "dim at " + corner.x + "," + corner.y + " " + dim.width + "x" + dim.height
                   + " in " + win.width + "x" + win.height)
            const popup = host.popup
            const bar = win.menuBar.height
            if (data.fills) {
                compare(popup.x, 0)
                compare(popup.width, win.width)
                compare(popup.y, bar)
                compare(popup.y + popup.height, win.height)
            } else {
                verify(popup.x >= 16 && popup.x + popup.width <= win.width - 16)
            }
            App[data.flag] = false
            tryVerify(() => host.popup === null)
        }

        function test_escape_leaves_no_title_marked() {
            const win = show()
            const bar = win.menuBar
            for (let i = 0; i < bar.count; ++i) {
                const title = bar.itemAt(i)
                mouseClick(title)
                tryCompare(title.menu, "opened", true)
                verify(title.background.visible, title.text)
                keyClick(Qt.Key_Escape)
                tryCompare(title.menu, "visible", false)
                waitForRendering(win.contentItem)
                verify(!title.background.visible, title.text + " still marked")
            }
        }

        function test_after_escape_the_first_click_on_another_title_opens_it() {
            const win = show()
            const bar = win.menuBar
            for (let i = 0; i + 1 < bar.count; ++i) {
                const title = bar.itemAt(i), next = bar.itemAt(i + 1)
                // The pointer stays on the title while Escape closes its menu.
                mouseMove(title)
                mouseClick(title)
                tryCompare(title.menu, "opened", true)
                keyClick(Qt.Key_Escape)
                tryCompare(title.menu, "visible", false)
                waitForRendering(win.contentItem)
                mouseMove(next)
                waitForRendering(win.contentItem)
                verify(!next.menu.visible, next.text + " opened by hovering alone")
                mouseClick(next)
                tryCompare(next.menu, "opened", true)
                verify(next.background.visible, next.text)
                keyClick(Qt.Key_Escape)
                tryCompare(next.menu, "visible", false)
            }
            // A click on an open menu's own title still closes it.
            const first = bar.itemAt(0)
            mouseMove(first)
            mouseClick(first)
            tryCompare(first.menu, "opened", true)
            mouseClick(first)
            tryCompare(first.menu, "visible", false)
            waitForRendering(win.contentItem)
            verify(!first.menu.visible)
        }
    }
}

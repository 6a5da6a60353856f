import QtQuick
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test

// Screenshots of the root view's screens and sheets at 1100 x 700 over a seeded library.
Item {
    id: top
    width: 1100
    height: 700

    RootView { id: root; anchors.fill: parent }
    Component { id: menuBar; AppMenuBar { width: top.width } }
    Component { id: mainWindow; MainWindow { visible: true } }

    TestCase {
        name: "RootShots"
        when: windowShown

        function shoot(name) {
            waitForRendering(root)
            verify(Harness.saveScreenshot(root, name))
        }

        function test_1_onboarding() {
            Harness.reset()
            tryCompare(root.presenter, "screen", RootPresenter.Onboarding)
            shoot("onboarding")
        }

        function test_2_screens_and_sheets() {
            Harness.reset()
            compare(Harness.seedLibrary(12), 12)
            tryCompare(root.presenter, "screen", RootPresenter.Hub)
            shoot("hub")
            App.openDetailPipeline = true
            tryCompare(root.presenter, "screen", RootPresenter.Pipeline)
            shoot("pipeline")
            App.openDetailPipeline = false
            const sheets = [["applySheetOpen", "applySheetHost", "sheet-apply"],
                            ["paletteOpen", "paletteHost", "sheet-palette"],
                            ["focusOpen", "focusReviewHost", "sheet-focus"],
                            ["peopleSheetOpen", "peopleHost", "sheet-people"]]
            for (const [flag, hostName, shot] of sheets) {
                const host = findChild(root, hostName)
                App[flag] = true
                tryVerify(() => host.popup !== null && host.popup.opened)
                verify(host.popup.width <= top.width && host.popup.height <= top.height)
                shoot(shot)
                App[flag] = false
                tryVerify(() => host.popup === null)
            }
            CommandBus.post(CommandBus.startFresh)
            tryCompare(findChild(root, "startFreshAlert"), "opened", true)
            shoot("start-fresh-alert")
            root.presenter.confirmStartFresh = false
        }

        // The hub reached by the keyboard: the first card carries the focus ring.
        function test_3b_focus_ring() {
            Harness.reset()
            compare(Harness.seedLibrary(4), 4)
            tryCompare(root.presenter, "screen", RootPresenter.Hub)
            let card = null
            tryVerify(() => (card = findChild(root, "hubCard0")) !== null && card.visible)
            card.forceActiveFocus(Qt.TabFocusReason)
            verify(card.visualFocus)
            shoot("hub-focus-ring")
            card.focus = false
        }

        function test_4_drop_highlight() {
            Harness.reset()
            compare(Harness.seedLibrary(4), 4)
            tryCompare(root.presenter, "screen", RootPresenter.Hub)
            const highlight = findChild(root, "dropHighlight")
            highlight.shown = true
            tryCompare(highlight, "opacity", 1)
            shoot("drop-highlight")
            highlight.shown = Qt.binding(() => false)
        }

        // What the window says when it cannot do what was asked: a dragged file, a scan
        // that left files out, nothing to open the log with, a palette query that matches
        // nothing.
        function test_6_refusals_and_problems() {
            Harness.reset()
            const folder = Harness.makeFolder("shots-problems/Photos")
            Harness.makeFile("shots-problems/Photos/a.jpg")
            Harness.makeFifo("shots-problems/Photos/pipe.jpg")
            App.startScan(folder)
            verify(Harness.waitForJobs())
            tryCompare(root.presenter, "screen", RootPresenter.Hub)
            tryVerify(() => findChild(root, "hubJobProblems") !== null && findChild(root, "hubJobProblems").visible)
            shoot("hub-scan-problems")

            const highlight = findChild(root, "dropHighlight")
            const file = Harness.urlOf(Harness.makeFile("shots-problems/one.jpg"))
            highlight.label = root.presenter.dropLabelFor([file])
            highlight.refusing = root.presenter.refusesDrag([file])
            verify(highlight.refusing)
            highlight.shown = true
            tryCompare(highlight, "opacity", 1)
            shoot("drop-highlight-file")
            highlight.shown = Qt.binding(() => false)
            highlight.refusing = false
            tryCompare(highlight, "opacity", 0)

            Harness.refuseOpens(true)
            mouseClick(findChild(root, "hubOpenLogButton"))
            const notice = findChild(root, "windowNotice")
            tryVerify(() => notice.opened)
            shoot("window-notice-open-failed")
            WindowNotice.dismiss()
            tryVerify(() => !notice.opened)

            const host = findChild(root, "paletteHost")
            App.paletteOpen = true
            tryVerify(() => host.popup !== null && host.popup.opened)
            host.content.presenter.query = "zzz"
            shoot("palette-no-match")
            App.paletteOpen = false
            tryVerify(() => host.popup === null)
        }

        // The main window itself, with its menu bar above an open sheet.
        function test_5_window_with_a_sheet() {
            Harness.reset()
            compare(Harness.seedLibrary(6), 6)
            const win = createTemporaryObject(mainWindow, top)
            tryVerify(() => win.visible)
            App.focusOpen = true
            const host = findChild(win.contentItem, "focusReviewHost")
            tryVerify(() => host.popup !== null && host.popup.opened)
            tryVerify(() => findChild(host.content, "reviewPicture").loaded, 10000)
            waitForRendering(win.contentItem)
            verify(Harness.saveScreenshot(win.contentItem, "window-focus-sheet"))
            App.focusOpen = false
            tryVerify(() => host.popup === null)
        }

        function test_3_menus() {
            const bar = createTemporaryObject(menuBar, top)
            for (const [index, shot] of [[0, "menu-file"], [1, "menu-edit"], [2, "menu-review"]]) {
                const menu = bar.menuAt(index)
                menu.y = bar.height
                menu.x = bar.itemAt ? bar.itemAt(index).x : 0
                menu.open()
                tryCompare(menu, "opened", true)
                shoot(shot)
                menu.close()
                tryCompare(menu, "visible", false)
            }
        }
    }
}

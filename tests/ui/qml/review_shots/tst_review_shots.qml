import QtQuick
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test
import Tavik.ReviewTest

// Screenshots of the focus reviewer (a picture, "No items") and of the apply preview
// (before, during and after a run) at 1100 x 700 over a seeded library.
Item {
    id: top
    width: 1100
    height: 700

    RootView { id: root; anchors.fill: parent }

    TestCase {
        name: "ReviewShots"
        when: windowShown

        function shoot(name) {
            waitForRendering(root)
            verify(Harness.saveScreenshot(root, name))
        }

        function openSheet(flag, hostName) {
            const host = findChild(root, hostName)
            App[flag] = true
            tryVerify(() => host.popup !== null && host.popup.opened)
            return host
        }

        function closeSheet(flag, host) {
            App[flag] = false
            tryVerify(() => host.popup === null)
        }

        function test_1_focus_review() {
            Harness.reset()
            compare(Harness.seedLibrary(12), 12)
            const host = openSheet("focusOpen", "focusReviewHost")
            keyClick(Qt.Key_Right)
            const thumb = findChild(host.content, "reviewPicture")
            tryVerify(() => thumb.loaded, 10000)
            shoot("sheet-focus-review")
            closeSheet("focusOpen", host)

            Harness.reset()
            const empty = openSheet("focusOpen", "focusReviewHost")
            shoot("sheet-focus-review-empty")
            closeSheet("focusOpen", empty)
        }

        function test_3_names_that_look_like_markup() {
            Harness.reset()
            const names = ["<img width=300 height=300>.jpg", "two\nlines <b>bold.jpg"]
            compare(ReviewTest.seedNamed(App, Harness.makeFolder("shots/markup"), names,
                                         "<font size=7>BIG</font> and <b>bold</b>\non a second line"), 2)
            const host = openSheet("focusOpen", "focusReviewHost")
            tryVerify(() => findChild(host.content, "reviewPicture").loaded, 10000)
            shoot("sheet-focus-review-markup")
            closeSheet("focusOpen", host)
        }

        function test_2_apply_preview() {
            Harness.reset()
            compare(Harness.seedLibrary(12), 12)
            App.organizedFolder = Harness.makeFolder("shots/Organized")
            const host = openSheet("applySheetOpen", "applySheetHost")
            const sheet = host.content
            shoot("sheet-apply-before")

            mouseClick(findChild(sheet, "dryRunSwitch"))
            mouseClick(findChild(sheet, "applyRunButton"))
            ReviewTest.holdStore(App)
            tryVerify(() => sheet.presenter.hasProgress)
            shoot("sheet-apply-during")
            ReviewTest.releaseStore()
            tryVerify(() => !sheet.presenter.running)
            verify(sheet.presenter.hasReport)
            shoot("sheet-apply-after")
            closeSheet("applySheetOpen", host)
        }
    }
}

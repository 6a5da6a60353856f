import QtQuick
import QtQuick.Controls
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test

// Screenshots of the apply landing and the apply sheet in the whole root view at 1100 x 700:
// the landing under the window's notice (which leaves the screen above it), the landing of
// a clean run after the destination changed to a folder that is not there, a folder inside
// the scanned one refused at the step, and a short destination in the sheet shown whole.
Item {
    id: top
    width: 1100
    height: 700

    RootView { id: root; anchors.fill: parent }

    TestCase {
        name: "LandingShots"
        when: windowShown

        function shoot(name) {
            wait(300)
            waitForRendering(root)
            verify(Harness.saveScreenshot(root, name))
        }

        function item(name) {
            const found = findChild(root, name)
            verify(found, name)
            return found
        }

        function landOnACleanRun() {
            Harness.reset()
            compare(Harness.seedLibrary(6), 6)
            App.openDetailPipeline = true
            tryCompare(root.presenter, "screen", RootPresenter.Pipeline)
            App.pipeline.current = 4
            tryVerify(() => findChild(root, "applyNowButton") !== null && item("applyNowButton").enabled, 20000)
            mouseClick(item("applyNowButton"))
            tryVerify(() => findChild(root, "completionLanding") !== null, 20000)
        }

        function sceneBottom(control) {
            return control.mapToItem(null, 0, control.height).y
        }

        function test_1_notice_over_the_landing_covers_nothing() {
            landOnACleanRun()
            Harness.refuseOpens(true)
            mouseClick(item("openOrganizedButton"))
            const notice = item("windowNotice")
            tryVerify(() => notice.opened)
            waitForRendering(root)
            // The screen ends above the notice; scrolled to its end, its last buttons are
            // above it too.
            const screen = item("screenLoader")
            verify(sceneBottom(screen) <= notice.y, sceneBottom(screen) + " > " + notice.y)
            const page = item("completionLanding")
            page.contentY = Math.max(0, page.contentHeight - page.height)
            waitForRendering(root)
            for (const name of ["addAnotherButton", "startOverButton"]) {
                const button = item(name)
                verify(sceneBottom(button) <= notice.y, name + " lies under the notice")
            }
            shoot("landing-window-notice")
            WindowNotice.dismiss()
            tryVerify(() => !notice.opened)
            tryCompare(screen, "height", root.height)
            Harness.refuseOpens(false)
        }

        function test_2_landing_keeps_the_folder_its_run_wrote() {
            landOnACleanRun()
            const written = App.organizedFolder
            App.organizedFolder = Harness.makeFolder("elsewhere") + "/not/there/Organized"
            waitForRendering(root)
            verify(item("landingFolder").visible)
            verify(item("openOrganizedButton").visible)
            verify(!item("chooseFolderButton").visible)
            compare(findChild(item("landingFolder"), "landingFolderText").text, written)
            shoot("landing-after-destination-changed")
        }

        function test_3_inside_the_scanned_folder_is_refused_at_the_step() {
            Harness.reset()
            compare(Harness.seedLibrary(4), 4)
            App.openDetailPipeline = true
            tryCompare(root.presenter, "screen", RootPresenter.Pipeline)
            App.organizedFolder = App.sourceFolder + "/Organized"
            App.pipeline.current = 4
            tryVerify(() => findChild(root, "applyDestinationError") !== null
                      && item("applyDestinationError").text !== "", 20000)
            compare(item("applyDestinationError").text,
                    "The destination must lie outside the ingested folder " + App.sourceFolder + ".")
            verify(!item("applyNowButton").enabled)
            shoot("apply-inside-scanned-folder")
        }

        function test_4_sheet_shows_a_short_destination_whole() {
            Harness.reset()
            compare(Harness.seedLibrary(4), 4)
            tryCompare(root.presenter, "screen", RootPresenter.Hub)
            App.organizedFolder = Harness.makeFolder("ro-out")
            const host = item("applySheetHost")
            App.applySheetOpen = true
            tryVerify(() => host.popup !== null && host.popup.opened)
            const path = findChild(host.content, "destinationPath")
            verify(path)
            tryCompare(path, "text", App.organizedFolder)
            waitForRendering(root)
            verify(!path.truncated, "a destination that fits is cut")
            shoot("sheet-apply-short-destination")
            // One longer than the room it has is cut, in the middle.
            App.organizedFolder = Harness.makeFolder("a folder with a long name/and another one below it/"
                                                     + "and a third that does not fit/Organized")
            waitForRendering(root)
            tryCompare(path, "truncated", true)
            App.applySheetOpen = false
            tryVerify(() => host.popup === null)
        }
    }
}

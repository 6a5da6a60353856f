import QtQuick
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test
import Tavik.ReviewTest

// The apply preview as the root view presents it in a 1100 x 700 window: counts, the
// options' first values, refused destinations, a dry run and a real run, one run at a time.
Item {
    id: top
    width: 1100
    height: 700

    RootView { id: root; anchors.fill: parent }

    TestCase {
        name: "ApplyPreview"
        when: windowShown

        readonly property var host: findChild(root, "applySheetHost")

        function init() {
            Harness.reset()
            App.preferences.autoOnly = false
            App.preferences.autoRotate = true
        }

        function cleanup() {
            ReviewTest.releaseStore()
        }

        function open() {
            App.applySheetOpen = true
            tryVerify(() => host.popup !== null && host.popup.opened)
            verify(host.content)
            return host.content
        }

        function close() {
            App.applySheetOpen = false
            tryVerify(() => host.popup === null)
        }

        function inside(item) {
            const p = item.mapToItem(top, 0, 0)
            return p.x >= 0 && p.y >= 0 && p.x + item.width <= top.width && p.y + item.height <= top.height
        }

        function test_counts_and_options_from_preferences() {
            compare(Harness.seedLibrary(5), 5)
            App.preferences.autoOnly = true
            App.preferences.autoRotate = false
            const sheet = open()
            verify(host.popup.width <= top.width && host.popup.height <= top.height)
            verify(inside(findChild(sheet, "applyRunButton")))
            const p = sheet.presenter
            compare(p.totalCount, 5)
            compare(p.autoCount + p.reviewCount + p.skipCount, 5)
            compare(findChild(sheet, "dryRunSwitch").checked, true)
            compare(findChild(sheet, "autoOnlySwitch").checked, true)
            compare(findChild(sheet, "autoRotateSwitch").checked, false)
            compare(findChild(sheet, "applyRunButton").text, "Run dry-run")
            mouseClick(findChild(sheet, "dryRunSwitch"))
            compare(findChild(sheet, "applyRunButton").text, "Execute")
            // Options are not written back.
            mouseClick(findChild(sheet, "autoOnlySwitch"))
            compare(p.autoOnly, false)
            compare(App.preferences.autoOnly, true)
            close()
        }

        function test_no_destination_offers_no_run() {
            const sheet = open()
            compare(findChild(sheet, "destinationPath").text, "(not set)")
            verify(!findChild(sheet, "applyRunButton").enabled)
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            verify(!sheet.presenter.running)
            close()
        }

        function test_refused_destinations() {
            compare(Harness.seedLibrary(1), 1)
            const sheet = open()
            const organized = App.organizedFolder
            Harness.answerChooser(App.sourceFolder + "/Organized")
            mouseClick(findChild(sheet, "chooseDestinationButton"))
            compare(App.organizedFolder, organized)
            const error = findChild(sheet, "destinationError")
            tryCompare(error, "visible", true)
            verify(error.text.indexOf(App.sourceFolder) >= 0)

            const out = Harness.makeFolder("apply/Out")
            Harness.answerChooser(out)
            mouseClick(findChild(sheet, "chooseDestinationButton"))
            compare(App.organizedFolder, out)
            compare(error.visible, false)
            verify(findChild(sheet, "applyRunButton").enabled)
            close()
        }

        function test_dry_run_then_real_run() {
            compare(Harness.seedLibrary(4), 4)
            const out = Harness.makeFolder("runs/Out")
            App.organizedFolder = out
            const sheet = open()
            const p = sheet.presenter
            const run = findChild(sheet, "applyRunButton")

            mouseClick(run)
            // Held behind the plan: the run waits at its first step with its progress shown.
            ReviewTest.holdStore(App)
            verify(p.running)
            verify(!run.enabled)
            tryVerify(() => p.hasProgress)
            compare(findChild(sheet, "applyProgressCount").text, "0 / 4")
            // Closed and opened again while the run goes on: it shows the run, offers no start.
            close()
            const again = open()
            verify(again.presenter.running)
            verify(!findChild(again, "applyRunButton").enabled)
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            ReviewTest.releaseStore()
            tryVerify(() => !again.presenter.running)
            verify(again.presenter.hasReport)
            compare(ReviewTest.countCopies(out), 0)
            compare(Harness.countInLog("runApply refused"), 0)

            mouseClick(findChild(again, "dryRunSwitch"))
            keyClick(Qt.Key_Return, Qt.ControlModifier)
            verify(again.presenter.running)
            tryVerify(() => !again.presenter.running)
            const line = findChild(again, "applyResultLine").text
            const copied = ReviewTest.countCopies(out)
            verify(copied > 0)
            verify(line.startsWith("copied: " + copied + " · skipped: "), line)
            verify(line.endsWith(" · errors: 0"), line)
            close()
        }
    }
}

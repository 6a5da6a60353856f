import QtQuick
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test
import Tavik.PipelineTest

// The pipeline in a window: the timeline bar and badge, and each step screen's counters,
// actions and transitions over a seeded library with the stub classifier.
Item {
    id: top
    width: 1100
    height: 700

    PipelineView { id: view; anchors.fill: parent }

    TestCase {
        name: "PipelineView"
        when: windowShown

        function init() {
            Harness.reset()
        }

        function item(name) {
            const found = findChild(view, name)
            verify(found !== null, name)
            return found
        }

        function named(children, name) {
            let n = 0
            for (let i = 0; i < children.length; ++i)
                if (children[i].objectName === name)
                    ++n
            return n
        }

        function test_timeline_bar_and_badge() {
            for (const step of [0, 1, 2, 4])
                verify(findChild(view, "stepPill" + step) !== null)
            compare(findChild(view, "stepPill3"), null)
            mouseClick(item("dedupeSwitch"))
            tryVerify(() => findChild(view, "stepPill3") !== null, 20000)
            compare(App.pipeline.dedupeEnabled, true)
            mouseClick(item("stepPill4"))
            compare(App.pipeline.current, 4)
            tryVerify(() => findChild(view, "applyRunPane") !== null, 20000)
            compare(item("modelBadgeText").text, "Stub mode (random labels)")
            verify(item("loadQwenButton").visible)
            mouseClick(item("dedupeSwitch"))
            tryVerify(() => findChild(view, "stepPill3") === null, 20000)
        }

        function test_ingest_to_landing() {
            compare(Harness.seedLibrary(8), 8)
            App.pipeline.current = 0
            const go = item("continueButton")
            tryCompare(go, "visible", true, 20000)
            compare(go.text, "Continue with 8 existing files")
            mouseClick(go)
            // Nothing is rotated: orientation finishes itself and the rename step shows.
            tryCompare(App.pipeline, "current", 2, 20000)
            tryVerify(() => findChild(view, "renameStepView") !== null, 20000)
            tryVerify(() => named(item("sampleRenames").children, "sampleRow") === 6, 20000)
            const accept = item("primaryButton")
            verify(accept.text.startsWith("Accept all ("))
            mouseClick(accept)
            tryCompare(App.pipeline, "current", 4, 20000)

            tryVerify(() => findChild(view, "dryRunButton") !== null && findChild(view, "dryRunButton").enabled, 20000)
            mouseClick(item("dryRunButton"))
            tryVerify(() => item("dryRunLine").visible, 20000)
            // The dry run's job clears its busy mark a moment after its report shows.
            tryVerify(() => item("applyNowButton").enabled, 20000)
            mouseClick(item("applyNowButton"))
            tryVerify(() => findChild(view, "completionLanding") !== null, 20000)
            compare(item("landingHeadline").text, "All organized")
            verify(!item("openLogButton").visible)
            for (const [button, symbol] of [["openOrganizedButton", "folder"],
                                            ["addAnotherButton", "plus.rectangle.on.folder"],
                                            ["startOverButton", "arrow.counterclockwise"]]) {
                const icon = findChild(item(button), "pillIcon")
                verify(icon.visible && icon.text !== "", button)
                compare(icon.name, symbol)
            }
            compare(String(item("startOverButton").ink), String(Tokens.colors.coral))
            mouseClick(item("rerunButton"))
            tryVerify(() => findChild(view, "applyRunPane") !== null, 20000)
            compare(App.pipeline.statusList[4], Tavik.Complete)
        }

        function test_failed_copies_show_on_the_landing() {
            compare(Harness.seedLibrary(4), 4)
            verify(PipelineSeed.blockOutput(App))
            App.pipeline.current = 4
            tryVerify(() => findChild(view, "applyNowButton") !== null && item("applyNowButton").enabled, 20000)
            mouseClick(item("applyNowButton"))
            tryVerify(() => findChild(view, "completionLanding") !== null, 20000)
            verify(item("landingHeadline").text.startsWith("Organized with "))
            const log = item("openLogButton")
            verify(log.visible)
            // In the main window the menu bar and the back row take about 80 points of the
            // 700: the button is in view without scrolling.
            const at = log.mapToItem(view, 0, 0)
            verify(at.y + log.height <= view.height - 100, "Open the log at " + at.y)
        }

        // Everything reviewed already (here by a first "Accept all"): the button still counts
        // every file, is on, and completes the step instead of leaving only "Skip".
        function test_rename_after_everything_was_reviewed() {
            compare(Harness.seedLibrary(4), 4)
            for (const round of [1, 2]) {
                App.pipeline.current = 2
                tryVerify(() => findChild(view, "renameStepView") !== null, 20000)
                const accept = item("primaryButton")
                tryCompare(accept, "text", "Accept all (4)", 20000)
                verify(accept.enabled, "round " + round)
                mouseClick(accept)
                tryCompare(App.pipeline, "current", 4, 20000)
                compare(App.pipeline.statusList[2], Tavik.Complete)
            }
        }

        // An output folder under a file: the pane says so at the destination and "Apply now"
        // is off. One that became so after the pane looked: the run refuses it and lands
        // with that one sentence, no counts, and another folder to choose instead of one to
        // open; a chosen folder brings the pane back with it.
        function test_uncreatable_output_lands_with_the_reason() {
            compare(Harness.seedLibrary(3), 3)
            const underFile = Harness.makeFile("in-the-way") + "/Organized"
            App.organizedFolder = underFile
            App.pipeline.current = 4
            tryVerify(() => findChild(view, "applyNowButton") !== null, 20000)
            tryCompare(item("applyDestinationError"), "text", "Tavik cannot create " + underFile + ": Not a directory")
            verify(!item("applyNowButton").enabled)

            const blocked = Harness.makeFolder("later") + "/in-the-way/Organized"
            const sentence = "Tavik cannot create " + blocked + ": Not a directory"
            App.organizedFolder = blocked
            tryVerify(() => item("applyNowButton").enabled, 20000)
            compare(item("applyDestinationError").text, "")
            Harness.makeFile("later/in-the-way")
            mouseClick(item("applyNowButton"))
            tryVerify(() => findChild(view, "completionLanding") !== null, 20000)
            compare(item("landingHeadline").text, "Nothing was copied")
            compare(item("landingSentence").text, sentence)
            verify(!item("openOrganizedButton").visible)
            verify(!item("landingFolder").visible)
            verify(item("chooseFolderButton").visible)
            verify(item("openLogButton").visible)
            compare(findChild(item("landingTiles"), "counterTile"), null)
            const out = Harness.makeFolder("chosen-output")
            Harness.answerChooser(out)
            mouseClick(item("chooseFolderButton"))
            tryVerify(() => findChild(view, "applyRunPane") !== null, 20000)
            compare(App.organizedFolder, out)
            compare(App.preferences.organizedPath, out)
            compare(item("applyDestinationError").text, "")
        }

        function test_rename_tiles_show_whole_labels() {
            const keys = ["photo", "portrait", "group", "travel", "event", "card", "letter", "document", "id", "art",
                          "screenshot", "receipt", "other"]
            compare(Harness.seedLibrary(keys.length), keys.length)
            compare(PipelineSeed.categorize(App, keys), keys.length)
            App.pipeline.current = 2
            tryVerify(() => findChild(view, "renameStepView") !== null, 20000)
            const row = item("categoryTiles")
            tryVerify(() => named(row.children, "counterTile") === keys.length, 20000)
            waitForRendering(row)
            // Every tile lies inside the step column, under the header.
            const title = item("stepHeaderTitle")
            const left = title.mapToItem(view, 0, 0).x, right = left + title.width
            let widths = []
            for (let i = 0; i < row.children.length; ++i) {
                const tile = row.children[i]
                if (tile.objectName !== "counterTile")
                    continue
                const label = findChild(tile, "counterLabel")
                verify(!label.truncated, label.text + " is cut")
                verify(tile.width >= tile.labelWidth + 2 * tile.sideMargin, label.text + " shrunk")
                const at = tile.mapToItem(view, 0, 0)
                verify(at.x >= left - 0.5 && at.x + tile.width <= right + 0.5,
                       label.text + " at " + at.x + "-" + (at.x + tile.width) + " outside " + left + "-" + right)
                widths.push(tile.width)
            }
            verify(Math.max(...widths) - Math.min(...widths) <= 1, "tiles of equal width: " + widths)
        }

        function test_rotated_files_and_accept_all() {
            compare(Harness.seedLibrary(3), 3)
            compare(PipelineSeed.rotate(App, 3), 3)
            App.pipeline.current = 1
            tryVerify(() => findChild(view, "orientationGrid") !== null, 20000)
            tryVerify(() => named(item("orientationGrid").children, "rotationTile") === 3, 20000)
            compare(item("rotationBadge").text, "↻ 90°")
            compare(item("secondaryButton").text, "Review individually")
            mouseClick(item("primaryButton"))
            tryCompare(App.pipeline, "current", 2, 20000)
            compare(App.undoCount, 1)
        }

        function test_dedupe_keepers() {
            compare(Harness.seedLibrary(3), 3)
            compare(PipelineSeed.duplicate(App, 2), 2)
            App.pipeline.dedupeEnabled = true
            App.pipeline.current = 3
            tryVerify(() => findChild(view, "dupeGroupCard") !== null, 20000)
            const list = item("dedupeStepView")
            tryCompare(list, "count", 2, 20000)
            compare(item("primaryButton").text, "Accept all recommendations")
            mouseClick(item("primaryButton"))
            tryCompare(App.pipeline, "current", 4, 20000)
        }

        // A wheel notch moves the platform's wheel step and stops there: the list does not
        // run on after the wheel.
        function test_dedupe_wheel_moves_one_step() {
            compare(Harness.seedLibrary(12), 12)
            compare(PipelineSeed.duplicate(App, 12), 12)
            App.pipeline.dedupeEnabled = true
            App.pipeline.current = 3
            const list = item("dedupeStepView")
            tryCompare(list, "count", 12, 20000)
            waitForRendering(list)
            verify(list.contentHeight > 2 * list.height)
            const step = Qt.styleHints.wheelScrollLines * 20
            compare(Design.wheelStep(Qt.point(0, 120), Qt.point(0, 0)), step)
            const wheel = item("dedupeWheel")
            const start = list.contentY
            for (const notches of [1, 2]) {
                const before = list.contentY
                for (let i = 0; i < notches; ++i)
                    mouseWheel(list, list.width / 2, list.height / 2, 0, -120)
                tryVerify(() => !wheel.gliding)
                compare(list.contentY, before + notches * step)
                verify(!list.flicking && !list.moving)
            }
            mouseWheel(list, list.width / 2, list.height / 2, 0, 360)
            tryVerify(() => !wheel.gliding)
            compare(list.contentY, start)
        }
    }
}

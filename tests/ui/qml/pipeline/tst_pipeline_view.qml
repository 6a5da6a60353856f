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
            verify(item("openLogButton").visible)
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
    }
}

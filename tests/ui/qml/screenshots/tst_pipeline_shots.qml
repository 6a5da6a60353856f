import QtQuick
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test
import Tavik.PipelineTest

// Screenshots of every pipeline step (the dedupe step also with a refused write) and of the
// landing after a clean run, after one with failed copies and after one whose output
// folder could not be made, at 1100 x 700 over a seeded library.
Item {
    id: top
    width: 1100
    height: 700

    PipelineView { id: view; anchors.fill: parent }

    TestCase {
        name: "PipelineShots"
        when: windowShown

        function shoot(name) {
            wait(300) // thumbnails load off the GUI thread
            waitForRendering(view)
            verify(Harness.saveScreenshot(view, name))
        }

        function showStep(step, screen) {
            App.pipeline.current = step
            tryVerify(() => findChild(view, screen) !== null)
        }

        function test_1_steps() {
            Harness.reset()
            compare(Harness.seedLibrary(30), 30)
            compare(PipelineSeed.rotate(App, 14), 14)
            compare(PipelineSeed.duplicate(App, 3), 3)
            App.pipeline.dedupeEnabled = true
            showStep(0, "ingestStepView")
            shoot("pipeline-ingest")
            showStep(1, "orientationStepView")
            shoot("pipeline-orientation")
            showStep(2, "renameStepView")
            shoot("pipeline-rename")
            showStep(3, "dedupeStepView")
            shoot("pipeline-dedupe")
            // A write the store refuses: the step stays and says why under its buttons.
            verify(PipelineSeed.refuseDuplicateRoles(App, true))
            const dedupe = findChild(view, "dedupeStepView")
            dedupe.positionViewAtEnd()
            mouseClick(findChild(dedupe, "primaryButton"))
            tryVerify(() => findChild(view, "dedupeError") && findChild(view, "dedupeError").visible)
            compare(App.pipeline.current, 3)
            shoot("pipeline-dedupe-error")
            verify(PipelineSeed.refuseDuplicateRoles(App, false))
            showStep(4, "applyRunPane")
            shoot("pipeline-apply")
            mouseClick(findChild(view, "dryRunButton"))
            tryVerify(() => findChild(view, "dryRunLine") && findChild(view, "dryRunLine").visible, 20000)
            shoot("pipeline-apply-dry-run")
            mouseClick(findChild(view, "applyNowButton"))
            tryVerify(() => findChild(view, "completionLanding") !== null, 20000)
            shoot("pipeline-landing")
            mouseClick(findChild(view, "startOverButton"))
            const startOver = findChild(view, "startOverDialog")
            tryCompare(startOver, "opened", true)
            shoot("pipeline-start-over")
            mouseClick(findChild(startOver, "startOverCancel"))
            tryCompare(startOver, "visible", false)
        }

        function test_2_landing_with_errors() {
            Harness.reset()
            compare(Harness.seedLibrary(12), 12)
            verify(PipelineSeed.blockOutput(App))
            showStep(4, "applyRunPane")
            mouseClick(findChild(view, "applyNowButton"))
            tryVerify(() => findChild(view, "completionLanding") !== null, 20000)
            shoot("pipeline-landing-errors")
        }

        function test_4_output_folder_that_cannot_be_made() {
            Harness.reset()
            compare(Harness.seedLibrary(6), 6)
            App.organizedFolder = Harness.makeFile("in-the-way") + "/Organized"
            showStep(4, "applyRunPane")
            tryVerify(() => findChild(view, "applyDestinationError").visible)
            verify(!findChild(view, "applyNowButton").enabled)
            shoot("pipeline-apply-uncreatable")
            // One that became so after the pane looked: the run refuses it.
            App.organizedFolder = Harness.makeFolder("later") + "/in-the-way/Organized"
            tryVerify(() => findChild(view, "applyNowButton").enabled)
            Harness.makeFile("later/in-the-way")
            mouseClick(findChild(view, "applyNowButton"))
            tryVerify(() => findChild(view, "completionLanding") !== null, 20000)
            shoot("pipeline-landing-uncreatable")
        }

        function test_3_rename_with_every_category() {
            Harness.reset()
            const keys = ["photo", "portrait", "group", "travel", "event", "card", "letter", "document", "id", "art",
                          "screenshot", "receipt", "other"]
            compare(Harness.seedLibrary(26), 26)
            compare(PipelineSeed.categorize(App, keys), 26)
            showStep(2, "renameStepView")
            shoot("pipeline-rename-all-categories")
        }
    }
}

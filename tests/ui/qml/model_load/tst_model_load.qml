import QtQuick
import QtQuick.Controls
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test

// The main window's content with the settings window beside it. A model loaded from the
// settings window's "Load model", first over the stub, then one after another, while a
// screen and a sheet are shown: the window stays alive, the texts that name the model
// change and the views around them are the same objects as before.
Item {
    id: top
    width: 1100
    height: 700

    RootView { id: root; anchors.fill: parent }

    Window {
        id: settingsWindow
        width: 560
        height: 380
        visible: true
        SettingsView { id: settings; anchors.fill: parent }
    }

    TestCase {
        name: "ModelLoad"
        when: windowShown

        function initTestCase() {
            Harness.letModelsLoad(true)
        }
        function cleanupTestCase() {
            Harness.letModelsLoad(false)
        }

        // Rows run in order: the first replaces the stub, each later one the model before.
        function test_load_data() {
            return [
                { tag: "hub cards over the stub", model: 0, sheet: "" },
                { tag: "hub with the people sheet", model: 1, sheet: "people" },
                { tag: "hub with the reviewer", model: 2, sheet: "focus" },
                { tag: "hub with the apply sheet", model: 0, sheet: "apply" },
                { tag: "detail pipeline", model: 1, sheet: "pipeline" },
            ]
        }

        function test_load(data) {
            if (App.library.count === 0)
                compare(Harness.seedLibrary(3), 3)
            App.peopleSheetOpen = data.sheet === "people"
            App.focusOpen = data.sheet === "focus"
            App.applySheetOpen = data.sheet === "apply"
            App.openDetailPipeline = data.sheet === "pipeline"
            tryCompare(root.presenter, "screen", data.sheet === "pipeline" ? RootPresenter.Pipeline : RootPresenter.Hub)

            const screen = findChild(root, "screenLoader").item
            const cards = []
            for (let kind = 0; kind < 5; ++kind)
                cards.push(findChild(root, "hubCard" + kind))
            const sheetHost = {
                "people": "peopleHost", "focus": "focusReviewHost", "apply": "applySheetHost"
            }[data.sheet]
            const sheet = sheetHost ? findChild(root, sheetHost) : null

            settings.presenter.chooseModel(data.model)
            const id = App.preferences.modelID
            verify(App.classifierModelID !== id)
            mouseClick(findChild(settings, "loadModelButton"))
            tryCompare(App, "classifierModelID", id)
            // The polish after the swap, where the page moved its grid of cards.
            waitForItemPolished(findChild(root, "hubCardPage") || root)

            compare(findChild(root, "screenLoader").item, screen)
            compare(findChild(settings, "activeModel").text, id)
            if (sheet)
                verify(sheet.open)
            if (data.sheet === "pipeline") {
                compare(findChild(root, "modelBadgeText").text, id.replace("mlx-community/", ""))
                return
            }
            compare(findChild(root, "stubBanner").visible, false)
            for (let kind = 0; kind < 5; ++kind)
                compare(findChild(root, "hubCard" + kind), cards[kind], "card " + kind + " made again")
            compare(findChild(cards[0], "cardModelLabel").text, id)
        }

        // After the loads above: the model answers, none of its answers can be read, and
        // the hub says so once the job has ended.
        function test_unreadable_answers() {
            App.openDetailPipeline = false
            App.peopleSheetOpen = App.focusOpen = App.applySheetOpen = false
            tryCompare(root.presenter, "screen", RootPresenter.Hub)
            tryVerify(() => findChild(root, "hubCard0") !== null && findChild(root, "hubCard0").enabled)
            mouseClick(findChild(root, "hubCard0"))
            verify(Harness.waitForJobs())
            tryCompare(findChild(root, "hubJobError"), "text",
                "The model's answers could not be read: 3 of 3 photos got no label.")
            verify(findChild(root, "hubJobError").visible)
        }
    }
}

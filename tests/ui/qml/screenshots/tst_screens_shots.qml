import QtQuick
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test
import Tavik.PipelineTest

// Screenshots of the hub (empty, with a library, each job card, done), the palette with a
// query, onboarding while a drag hovers, and each settings tab, at 1100 x 700.
Item {
    id: top
    width: 1100
    height: 700

    Rectangle { anchors.fill: parent; color: Tokens.colors.background }

    Loader {
        id: loader
        anchors.fill: parent
        active: false
    }

    Component { id: hubView; HubView {} }
    Component { id: onboardingView; OnboardingView {} }
    Component {
        id: paletteView
        Item {
            CommandPalette { anchors.centerIn: parent }
        }
    }
    Component {
        id: settingsView
        Item {
            SettingsView { width: 560; height: 380; anchors.centerIn: parent }
        }
    }

    Rectangle {
        id: dragged
        width: 1
        height: 1
        color: "transparent"
        Drag.keys: ["text/uri-list"]
    }

    TestCase {
        name: "ScreensShots"
        when: windowShown

        function show(component) {
            loader.sourceComponent = component
            loader.active = true
        }
        function shoot(name) {
            waitForRendering(top)
            verify(Harness.saveScreenshot(top, name))
        }
        function cleanup() {
            loader.active = false
        }

        function test_hub() {
            Harness.reset()
            show(hubView)
            shoot("hub-empty")
            compare(Harness.seedLibrary(12), 12)
            loader.item.presenter.shown()
            tryVerify(() => loader.item.presenter.cards[0].enabled)
            shoot("hub-library")
            // Grabbed before any event is handled, so the job has not moved on yet.
            App.startScan(Harness.makeFolder("shots/More"))
            verify(findChild(loader.item, "scanRunningCard"))
            verify(Harness.saveScreenshot(top, "hub-scan-card"))
            verify(Harness.waitForJobs())
            App.startClassify()
            verify(findChild(loader.item, "classifyRunningCard"))
            verify(Harness.saveScreenshot(top, "hub-classify-card"))
            verify(Harness.waitForJobs())
            // Every file classified by a model: the mascot is done and bursts its sparkles.
            verify(PipelineSeed.categorize(App, ["photo"]) > 0)
            App.startRefreshStats()
            tryCompare(loader.item.presenter, "robotAction", TavikRobot.Done)
            wait(500) // into a burst
            shoot("hub-done")
        }

        function test_palette() {
            Harness.reset()
            show(paletteView)
            const field = findChild(loader.item, "paletteSearch")
            field.forceActiveFocus()
            for (const ch of "filter")
                keyClick(ch)
            shoot("palette-query")
        }

        function test_onboarding() {
            Harness.reset()
            show(onboardingView)
            const zone = findChild(loader.item, "dropZone")
            const p = zone.mapToItem(top, zone.width / 2, zone.height / 2)
            dragged.x = p.x
            dragged.y = p.y
            dragged.Drag.active = true
            tryCompare(zone, "hovering", true)
            shoot("onboarding-hover")
            dragged.Drag.active = false
            tryCompare(zone, "hovering", false)

            // A file dragged over the zone: refused before the drop (an in-window drag carries
            // no URLs, so the presenter's verdict is given by hand).
            dragged.Drag.active = true
            tryCompare(zone, "hovering", true)
            zone.refusing = zone.presenter.refusesDrag([Harness.urlOf(Harness.makeFile("shots-onboarding/one.jpg"))])
            verify(zone.refusing)
            shoot("onboarding-hover-file")
            dragged.Drag.active = false
        }

        function test_settings() {
            Harness.reset()
            show(settingsView)
            shoot("settings-model")
            mouseClick(findChild(loader.item, "decisionsTab"))
            shoot("settings-decisions")
            mouseClick(findChild(loader.item, "pathsTab"))
            const field = findChild(loader.item, "destinationField")
            field.forceActiveFocus()
            for (const ch of "relative/Org")
                keyClick(ch)
            keyClick(Qt.Key_Return)
            shoot("settings-paths-invalid")
            field.selectAll()
            const blocked = Harness.makeFile("in-the-way") + "/Organized"
            for (const ch of blocked)
                keyClick(ch)
            tryCompare(findChild(loader.item, "destinationError"), "text",
                       "Tavik cannot create " + blocked + ": Not a directory")
            // The whole text is stored, refused as it is, never a prefix typed past.
            compare(App.preferences.organizedPath, blocked)
            compare(App.organizedFolder, blocked)
            shoot("settings-paths-uncreatable")
            mouseClick(findChild(loader.item, "modelTab"))
            mouseClick(findChild(loader.item, "loadModelButton"))
            tryCompare(App, "classifierLoading", false)
            shoot("settings-load-error")
            // A load that never ends, and another model chosen and loaded in its place.
            Harness.holdModelLoads(true)
            mouseClick(findChild(loader.item, "loadModelButton"))
            tryCompare(App, "classifierLoading", true)
            shoot("settings-loading")
            Harness.holdModelLoads(false)
            findChild(loader.item, "modelMenu").activated(2)
            mouseClick(findChild(loader.item, "loadModelButton"))
            tryCompare(App, "classifierLoading", false)
            verify(findChild(loader.item, "loadReplaced").text !== "")
            shoot("settings-load-replaced")
        }
    }
}

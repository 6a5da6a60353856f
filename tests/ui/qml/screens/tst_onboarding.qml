import QtQuick
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test

// Onboarding: a click on the zone asks for a folder ("Ingest"), a hovering drag turns the
// zone to the accent colour, and drops of the wrong things start nothing.
Item {
    id: top
    width: 1100
    height: 700

    Loader {
        id: loader
        anchors.fill: parent
        active: false
        sourceComponent: OnboardingView {}
    }

    // Something to drag over the zone.
    Rectangle {
        id: dragged
        width: 10
        height: 10
        Drag.keys: ["text/uri-list"]
    }

    TestCase {
        name: "Onboarding"
        when: windowShown

        function init() {
            Harness.reset()
            loader.active = true
        }
        function cleanup() {
            loader.active = false
        }

        function zone() { return findChild(loader.item, "dropZone") }

        function test_click_and_choose() {
            const folder = Harness.makeFolder("onboarding/Scans")
            Harness.answerChooser(folder)
            mouseClick(zone())
            compare(App.sourceFolder, folder)
            compare(App.organizedFolder, Harness.root + "/onboarding/Organized")
            verify(Harness.waitForJobs())
        }

        function test_cancelled_chooser_changes_nothing() {
            Harness.answerChooser("")
            mouseClick(zone())
            compare(App.organizedFolder, "")
            compare(App.ingest.phase, Tavik.Idle)
        }

        function test_hover_look() {
            const tray = findChild(zone(), "dropZoneTray")
            compare(Qt.colorEqual(tray.color, Tokens.colors.textMuted), true)
            const p = zone().mapToItem(top, zone().width / 2, zone().height / 2)
            dragged.x = p.x
            dragged.y = p.y
            dragged.Drag.active = true
            tryCompare(zone(), "hovering", true)
            compare(Qt.colorEqual(tray.color, Tokens.colors.accent), true)
            dragged.Drag.active = false
            tryCompare(zone(), "hovering", false)
            compare(Qt.colorEqual(tray.color, Tokens.colors.textMuted), true)
        }

        function test_drops() {
            const file = Harness.makeFile("onboarding/one.jpg")
            const presenter = loader.item.presenter
            compare(presenter.drop([Harness.urlOf(file)]), false)
            compare(App.ingest.phase, Tavik.Idle)
            compare(Harness.logContains("onboarding"), false)
            const a = Harness.makeFolder("drop/A")
            const b = Harness.makeFolder("drop/B")
            App.organizedFolder = Harness.makeFolder("drop/Out")
            compare(presenter.drop([Harness.urlOf(b), Harness.urlOf(a)]), true)
            compare(App.sourceFolder, b)
            compare(App.organizedFolder, Harness.root + "/drop/Out")
            verify(Harness.waitForJobs())
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test

// The hub in its window: the card page before and after a scan, card clicks, the job
// cards with Stop and Ctrl+., and start fresh with its alert.
// Tall enough that every card and button is on screen without scrolling.
Item {
    id: top
    width: 1100
    height: 1300

    Loader {
        id: loader
        anchors.fill: parent
        active: false
        sourceComponent: HubView {}
    }

    TestCase {
        name: "Hub"
        when: windowShown

        function init() {
            Harness.reset()
            loader.active = true
        }
        function cleanup() {
            loader.active = false
            top.height = 1300
        }

        function hub() { return loader.item }
        function card(kind) {
            const c = findChild(hub(), "hubCard" + kind)
            verify(c, "card " + kind)
            return c
        }

        function test_before_any_statistics() {
            compare(findChild(hub(), "hubStatusLine").text, "Ready when you are.")
            for (let kind = 0; kind < 5; ++kind) {
                compare(card(kind).enabled, false)
                compare(card(kind).opacity, 0.45)
                compare(findChild(card(kind), "recommendedBadge").visible, false)
            }
            verify(findChild(hub(), "stubBanner").visible)
            compare(findChild(hub(), "openDetailPipelineButton").visible, false)
            compare(findChild(hub(), "startFreshButton").visible, false)
        }

        function test_after_a_stub_scan() {
            compare(Harness.seedLibrary(4), 4)
            hub().presenter.shown()
            tryVerify(() => hub().presenter.cards[0].enabled)
            const classify = card(0)
            verify(findChild(classify, "recommendedBadge").visible)
            compare(findChild(classify, "cardModelLabel").text, "stub")
            compare(card(2).enabled, false)
            mouseClick(card(2))
            compare(App.focusOpen, false)
            mouseClick(card(4))
            compare(App.peopleSheetOpen, true)
            verify(findChild(hub(), "openDetailPipelineButton").visible)
            mouseClick(findChild(hub(), "openDetailPipelineButton"))
            compare(App.openDetailPipeline, true)
            compare(App.pipeline.current, Tavik.Orientation)
        }

        function test_scan_card_stop() {
            const folder = Harness.makeFolder("hub/Empty")
            App.startScan(folder)
            const scanCard = findChild(hub(), "scanRunningCard")
            verify(scanCard)
            const stop = findChild(scanCard, "stopButton")
            compare(stop.text, "Stop")
            // The key's delivery may let the short scan end (and the card go) before the
            // next line runs, so the label is followed as it changes.
            const labels = []
            const enabled = []
            stop.textChanged.connect(() => labels.push(stop.text))
            stop.enabledChanged.connect(() => enabled.push(stop.enabled))
            keyClick(Qt.Key_Period, Qt.ControlModifier)
            compare(labels[0], "Stopping…")
            compare(enabled[0], false)
            verify(Harness.waitForJobs())
            tryVerify(() => findChild(hub(), "hubCardPage") !== null)
        }

        function test_classify_card() {
            compare(Harness.seedLibrary(3), 3)
            App.startClassify()
            const classifyCard = findChild(hub(), "classifyRunningCard")
            verify(classifyCard)
            compare(findChild(classifyCard, "stepHeaderTitle").text, "Classifying with stub")
            const stop = findChild(classifyCard, "stopButton")
            const labels = []
            stop.textChanged.connect(() => labels.push(stop.text))
            mouseClick(stop)
            compare(labels[0], "Stopping…")
            verify(Harness.waitForJobs())
            tryVerify(() => findChild(hub(), "hubCardPage") !== null)
        }

        // At the window's minimum size the last row of cards lies below the fold: the
        // scroll bar says so without being touched; with room for everything it stays away.
        function test_scroll_indicator_below_the_fold() {
            compare(Harness.seedLibrary(2), 2)
            const bar = findChild(hub(), "hubScroll").ScrollBar.vertical
            top.height = 700
            tryCompare(bar.contentItem, "opacity", 0.75)
            top.height = 1300
            tryCompare(bar.contentItem, "opacity", 0)
        }

        function test_start_fresh_alert() {
            compare(Harness.seedLibrary(2), 2)
            const button = findChild(hub(), "startFreshButton")
            mouseClick(button)
            const alert = findChild(button, "hubStartFreshAlert")
            tryCompare(alert, "opened", true)
            compare(alert.title, "Start fresh?")
            mouseClick(findChild(alert, "hubStartFreshCancel"))
            tryCompare(alert, "opened", false)
            compare(App.library.count, 2)
            mouseClick(button)
            tryCompare(alert, "opened", true)
            mouseClick(findChild(alert, "hubStartFreshConfirm"))
            tryCompare(App.library, "count", 0)
        }
    }
}

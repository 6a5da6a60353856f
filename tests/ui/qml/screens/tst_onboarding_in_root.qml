import QtQuick
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test

// Inside the root view, a drag over the drop zone reaches the zone, not the window-wide
// drop target behind it.
Item {
    id: top
    width: 1100
    height: 700

    RootView { id: root; anchors.fill: parent }

    Rectangle {
        id: dragged
        width: 1
        height: 1
        Drag.keys: ["text/uri-list"]
    }

    TestCase {
        name: "OnboardingInRoot"
        when: windowShown

        function test_zone_takes_the_drag() {
            Harness.reset()
            tryCompare(root.presenter, "screen", RootPresenter.Onboarding)
            const zone = findChild(root, "dropZone")
            verify(zone)
            const p = zone.mapToItem(top, zone.width / 2, zone.height / 2)
            dragged.x = p.x
            dragged.y = p.y
            dragged.Drag.active = true
            tryCompare(zone, "hovering", true)
            compare(findChild(root, "dropArea").containsDrag, false)
            dragged.Drag.active = false
            tryCompare(zone, "hovering", false)
        }

        // A file, not a folder: the zone shows the refusal while it is dragged, not only
        // after the drop. An in-window drag carries no URLs, so the verdict the zone asks its
        // presenter for is set by hand here (the presenter's rule has its own test).
        function test_zone_shows_the_refusal_during_the_drag() {
            Harness.reset()
            tryCompare(root.presenter, "screen", RootPresenter.Onboarding)
            const zone = findChild(root, "dropZone")
            const p = zone.mapToItem(top, zone.width / 2, zone.height / 2)
            dragged.x = p.x
            dragged.y = p.y
            dragged.Drag.active = true
            tryCompare(zone, "hovering", true)
            verify(!zone.refusing)
            const title = findChild(zone, "dropZoneTitle")
            compare(title.text, "Drop a folder here")
            zone.refusing = true
            compare(title.text, "Drop a folder, not a file.")
            compare(findChild(zone, "dropZoneTray").name, "xmark.circle")
            compare(String(zone.ink), String(Tokens.colors.coral))
            dragged.Drag.active = false
            tryCompare(zone, "hovering", false)
            verify(!zone.refusing)
        }
    }
}

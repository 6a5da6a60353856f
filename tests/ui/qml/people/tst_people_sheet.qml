import QtQuick
import QtQuick.Controls
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test
import Tavik.PeopleTest

// The people sheet: the detection header, the untagged faces, naming a face and the
// suggestion sheet, over faces and people written through the store.
Item {
    id: top
    width: 1100
    height: 700

    Loader {
        id: loader
        anchors.fill: parent
        active: false
        sourceComponent: PeopleView {}
    }

    TestCase {
        name: "PeopleSheet"
        when: windowShown

        function init() {
            loader.active = false
            Harness.reset()
        }

        function open() {
            loader.active = true
            tryVerify(() => loader.item !== null)
            return loader.item
        }

        function assignSheet(view) {
            return view.stack.get(0).assignSheet
        }

        // The tile once the sheet has read its faces: a later read would recycle it.
        function tile(view, faceID) {
            tryCompare(view.sheet, "loading", false)
            let found = null
            tryVerify(() => (found = findChild(view, "untaggedFace-" + faceID)) !== null && found.visible
                             && found.faceID === faceID)
            waitForRendering(found)
            return found
        }

        function test_a_fresh_library_offers_detection() {
            const view = open()
            compare(findChild(view, "detectFaces").text, "Detect faces")
            compare(findChild(findChild(view, "detectFaces"), "pillIcon").name, "viewfinder")
            compare(findChild(view, "detectHint").text, "Vision will scan every photo for faces. On-device, no upload.")
            tryCompare(findChild(view, "peopleEmptyText"), "text", "No untagged faces yet. Run face detection above.")
        }

        function test_naming_trims_matches_case_and_rereads_the_faces() {
            const mara = PeopleSeed.person("Mara")
            PeopleSeed.reloadPersons()
            const file = PeopleSeed.photo("a.png", 400, 300, 0.2, 0.2, 0.2, 0.3)
            const face = PeopleSeed.face(file, 0.2, 0.2, 0.2, 0.3, 0)
            const other = PeopleSeed.face(file, 0.6, 0.2, 0.2, 0.3, 0.9)
            const view = open()
            compare(findChild(view, "detectFaces").text, "Re-detect faces")
            tryCompare(findChild(view, "untaggedCount"), "text", "2")
            const t = tile(view, face)
            mouseClick(t)
            tryVerify(() => assignSheet(view) !== null && assignSheet(view).opened)
            const field = findChild(assignSheet(view), "assignName")
            tryVerify(() => field.activeFocus)
            compare(findChild(assignSheet(view), "existingHeading").text, "Existing")
            verify(!findChild(assignSheet(view), "assignSubmit").enabled)
            keyClick(Qt.Key_Space)
            verify(!findChild(assignSheet(view), "assignSubmit").enabled)
            for (const ch of "mara")
                keyClick(ch)
            keyClick(Qt.Key_Space)
            verify(findChild(assignSheet(view), "assignSubmit").enabled)
            keyClick(Qt.Key_Return)
            tryVerify(() => assignSheet(view) === null || !assignSheet(view).opened)
            tryVerify(() => PeopleSeed.assignee(face) === mara)
            compare(App.persons.count, 1)
            // The named face leaves the grid without reopening the sheet.
            tryCompare(findChild(view, "untaggedCount"), "text", "1")
            verify(findChild(view, "untaggedFace-" + other) !== null)
        }

        function test_suggestions_confirm_once() {
            const a = PeopleSeed.photo("a.png", 400, 300, 0.1, 0.2, 0.2, 0.3)
            const named = PeopleSeed.face(a, 0.1, 0.2, 0.2, 0.3, 0)
            const b = PeopleSeed.photo("b.png", 400, 300, 0.1, 0.2, 0.2, 0.3)
            const near = PeopleSeed.face(b, 0.1, 0.2, 0.2, 0.3, 0.05)
            const mid = PeopleSeed.face(b, 0.5, 0.2, 0.2, 0.3, 0.25)
            const view = open()
            const t = tile(view, named)
            mouseClick(t)
            tryVerify(() => assignSheet(view) !== null && assignSheet(view).opened)
            for (const ch of "Ines")
                keyClick(ch)
            keyClick(Qt.Key_Return)
            const loaderOfSheet = findChild(view, "suggestionLoader")
            tryVerify(() => loaderOfSheet.item !== null && loaderOfSheet.item.opened)
            const sheet = loaderOfSheet.item
            compare(findChild(sheet, "suggestTitle").text, "More photos of Ines?")
            const confirm = findChild(sheet, "confirmSuggestions")
            compare(confirm.text, "Confirm 0")
            verify(!confirm.enabled)
            mouseClick(findChild(sheet, "selectHigh"))
            compare(confirm.text, "Confirm 1")
            let enabledWhilePending = []
            sheet.form.checkedChanged.connect(() => { if (sheet.form.pending) enabledWhilePending.push(confirm.enabled) })
            mouseClick(confirm)
            mouseClick(confirm)
            tryVerify(() => loaderOfSheet.item === null)
            compare(enabledWhilePending.every(e => !e), true)
            verify(App.pendingFaceSuggestions === undefined)
            const ines = App.persons.get(0).personID
            compare(PeopleSeed.assignee(near), ines)
            compare(PeopleSeed.assignee(mid), undefined)
            tryCompare(findChild(view, "untaggedCount"), "text", "1")
        }

        function test_escape_drops_the_suggestions() {
            const a = PeopleSeed.photo("a.png", 400, 300, 0.1, 0.2, 0.2, 0.3)
            const named = PeopleSeed.face(a, 0.1, 0.2, 0.2, 0.3, 0)
            const near = PeopleSeed.face(a, 0.5, 0.2, 0.2, 0.3, 0.05)
            const view = open()
            const t = tile(view, named)
            mouseClick(t)
            tryVerify(() => assignSheet(view) !== null && assignSheet(view).opened)
            for (const ch of "Ines")
                keyClick(ch)
            keyClick(Qt.Key_Return)
            const loaderOfSheet = findChild(view, "suggestionLoader")
            tryVerify(() => loaderOfSheet.item !== null && loaderOfSheet.item.opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => App.pendingFaceSuggestions === undefined)
            compare(PeopleSeed.assignee(near), undefined)
        }

        function test_detection_over_the_sample_photo() {
            PeopleSeed.samplePhoto("detect-512.jpg")
            const view = open()
            mouseClick(findChild(view, "detectFaces"))
            tryVerify(() => findChild(view, "faceIndexRunning").visible || App.faceProgress === undefined)
            tryVerify(() => App.faceProgress === undefined, 60000)
            tryVerify(() => Number(findChild(view, "untaggedCount").text) > 1)
            compare(findChild(view, "detectFaces").text, "Re-detect faces")
            compare(findChild(view, "peopleEmptyText").visible, false)
        }
    }
}

import QtQuick
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test

// The command palette: typing filters the rows, Return does nothing, a click runs the
// action and asks to close; "Open folder…" closes once the chooser has answered.
Item {
    id: top
    width: 1100
    height: 700

    Loader {
        id: loader
        anchors.centerIn: parent
        active: false
        sourceComponent: CommandPalette {}
    }

    SignalSpy { id: closed; target: loader.item; signalName: "closeRequested" }

    TestCase {
        name: "Palette"
        when: windowShown

        function init() {
            Harness.reset()
            loader.active = true
            closed.clear()
        }
        function cleanup() {
            loader.active = false
        }

        function palette() { return loader.item }
        function rows() { return findChild(palette(), "paletteRows") }

        function type(text) {
            const field = findChild(palette(), "paletteSearch")
            field.forceActiveFocus()
            for (const ch of text)
                keyClick(ch)
        }

        function test_filter_data() {
            return [
                { tag: "empty", query: "", count: 8 },
                { tag: "capital focus", query: "FOCUS", count: 1 },
                { tag: "filter", query: "filter", count: 4 },
                { tag: "nothing", query: "zzz", count: 0 },
            ]
        }
        function test_filter(data) {
            type(data.query)
            tryCompare(rows(), "count", data.count)
            // No row: the list says so. Rows that all fit: no scroll bar.
            const empty = findChild(palette(), "paletteEmpty")
            compare(empty.visible, data.count === 0)
            if (data.count === 0)
                compare(empty.text, "No matching commands")
            const bar = findChild(palette(), "paletteScrollBar")
            if (data.count <= 1)
                verify(bar && !bar.visible, "a scroll bar over " + data.count + " rows")
        }

        function test_return_runs_nothing() {
            type("focus")
            tryCompare(rows(), "count", 1)
            keyClick(Qt.Key_Return)
            compare(App.focusOpen, false)
            compare(closed.count, 0)
            type("zzz")
            keyClick(Qt.Key_Return)
            compare(closed.count, 0)
        }

        function test_click_runs_then_closes() {
            type("focus")
            tryCompare(rows(), "count", 1)
            const row = findChild(palette(), "paletteRow2")
            verify(row)
            mouseClick(row)
            compare(App.focusOpen, true)
            compare(closed.count, 1)
        }

        function test_cancelled_chooser_starts_nothing() {
            Harness.answerChooser("")
            const before = Harness.chooserRequests
            mouseClick(findChild(palette(), "paletteRow0"))
            compare(Harness.chooserRequests, before + 1)
            compare(closed.count, 1)
            compare(App.ingest.phase, Tavik.Idle)
        }

        function test_chosen_folder_is_scanned() {
            const folder = Harness.makeFolder("palette/Photos")
            Harness.answerChooser(folder)
            mouseClick(findChild(palette(), "paletteRow0"))
            compare(closed.count, 1)
            compare(App.sourceFolder, folder)
            verify(Harness.waitForJobs())
        }
    }
}

import QtQuick
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test

// The focus reviewer as the root view presents it in a 1100 x 700 window: its keys, the
// ends of the list, an empty library, deciding and moving on, reopening.
Item {
    id: top
    width: 1100
    height: 700

    RootView { id: root; anchors.fill: parent }

    TestCase {
        name: "FocusReview"
        when: windowShown

        readonly property var host: findChild(root, "focusReviewHost")

        function init() {
            Harness.reset()
        }

        function open() {
            App.focusOpen = true
            tryVerify(() => host.popup !== null && host.popup.opened)
            const view = host.content
            verify(view)
            tryVerify(() => view.activeFocus)
            return view
        }

        function inside(item) {
            const p = item.mapToItem(top, 0, 0)
            return p.x >= 0 && p.y >= 0 && p.x + item.width <= top.width && p.y + item.height <= top.height
        }

        function test_fits_the_window_and_walks_with_the_keys() {
            compare(Harness.seedLibrary(3), 3)
            const view = open()
            const p = view.presenter
            verify(host.popup.width <= top.width && host.popup.height <= top.height)
            verify(inside(findChild(view, "reviewAcceptButton")))
            verify(inside(findChild(view, "reviewSkipButton")))
            compare(findChild(view, "reviewPosition").text, "1 / 3")
            const keys = [[Qt.Key_Left, 0], [Qt.Key_K, 0], [Qt.Key_Right, 1], [Qt.Key_J, 2],
                          [Qt.Key_Right, 2], [Qt.Key_J, 2], [Qt.Key_K, 1], [Qt.Key_Left, 0]]
            for (const [key, index] of keys) {
                keyClick(key)
                compare(p.index, index, "key " + key)
            }
            compare(findChild(view, "reviewPosition").text, "1 / 3")
            keyClick(Qt.Key_Escape)
            tryCompare(App, "focusOpen", false)
        }

        function test_decide_records_one_file_and_moves_on_at_once() {
            compare(Harness.seedLibrary(3), 3)
            const view = open()
            const p = view.presenter
            const first = App.library.get(0).fileID
            const second = App.library.get(1).fileID
            keyClick(Qt.Key_A)
            // The next file shows before the write is done.
            compare(p.fileID, second)
            compare(findChild(view, "reviewFileName").text, p.fileName)
            tryCompare(App, "undoCount", 1)
            compare(App.library.get(0).decision, Tavik.DecisionKind.Accept)
            compare(App.library.get(1).lastReviewAction, undefined)

            keyClick(Qt.Key_S)
            keyClick(Qt.Key_S)
            // At the last file: recorded, and the reviewer stays on it.
            compare(p.index, 2)
            tryCompare(App, "undoCount", 3)
            compare(App.library.get(1).decision, Tavik.DecisionKind.Skip)
            tryCompare(findChild(view, "reviewDecisionDot"), "decision", Tavik.DecisionKind.Skip)

            // A click works like the key and leaves the keys working.
            mouseClick(findChild(view, "reviewAcceptButton"))
            tryCompare(App, "undoCount", 4)
            compare(App.library.get(2).decision, Tavik.DecisionKind.Accept)
            keyClick(Qt.Key_Left)
            compare(p.index, 1)
            keyClick(Qt.Key_Escape)
            tryCompare(App, "focusOpen", false)

            // Reopened, it starts again at the first file.
            const again = open()
            compare(again.presenter.index, 0)
            compare(again.presenter.fileID, first)
            keyClick(Qt.Key_Escape)
            tryCompare(App, "focusOpen", false)
        }

        function test_decision_filter_keeps_the_reviewed_list() {
            compare(Harness.seedLibrary(4), 4)
            // Two skips make a filtered list of two, whatever the stub's confidences were.
            let view = open()
            keyClick(Qt.Key_S)
            keyClick(Qt.Key_S)
            tryCompare(App, "undoCount", 2)
            keyClick(Qt.Key_Escape)
            tryCompare(App, "focusOpen", false)
            App.setFilterDecision(Tavik.DecisionKind.Skip)
            App.startReloadLibrary()
            tryCompare(App.library, "count", 2)

            view = open()
            const p = view.presenter
            const next = App.library.get(1).fileID
            keyClick(Qt.Key_A)
            compare(p.fileID, next)
            // The accepted file leaves the filtered library, but not the list the reviewer
            // was opened on: it stays on the file it moved to, at the same position.
            tryCompare(App.library, "count", 1)
            compare(p.fileID, next)
            compare(p.index, 1)
            compare(p.positionText, "2 / 2")
            keyClick(Qt.Key_Escape)
            tryCompare(App, "focusOpen", false)
        }

        function test_empty_library() {
            const view = open()
            const p = view.presenter
            const empty = findChild(view, "reviewEmptyText")
            verify(empty.visible)
            compare(empty.text, "No items")
            for (const key of [Qt.Key_Right, Qt.Key_Left, Qt.Key_J, Qt.Key_K, Qt.Key_A, Qt.Key_S]) {
                keyClick(key)
                compare(p.index, 0)
            }
            compare(App.undoCount, 0)
            keyClick(Qt.Key_Escape)
            tryCompare(App, "focusOpen", false)
        }
    }
}

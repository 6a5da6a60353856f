import QtQuick
import QtQuick.Controls
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test

// Our own folder dialog, driven by mouse and keys as a person would: the accept button
// takes the folder shown, Ctrl+L and Return take a typed folder, a file is refused, a new
// folder can be made where allowed, and the root view's "Open Folder…" ingests what the
// dialog chose.
Item {
    id: top
    width: 1100
    height: 700

    RootView { id: root; anchors.fill: parent }

    property FolderChooserDialog dialog: null
    property var chosen: null
    Component { id: dialogComponent; FolderChooserDialog {} }
    Connections {
        target: FolderChooser
        function onRequested() {
            top.dialog = dialogComponent.createObject(top, { startFolder: top.start })
            top.dialog.open()
        }
    }
    property string start: ""

    TestCase {
        name: "FolderChooser"
        when: windowShown

        property string corpus: ""

        function init() {
            Harness.reset()
            corpus = Harness.makeFolder("chooser" + Date.now() + "/corpus")
            Harness.makeFolder(corpus.substring(Harness.root.length + 1) + "/camera")
            Harness.makeFolder(corpus.substring(Harness.root.length + 1) + "/scans")
            Harness.makeFile(corpus.substring(Harness.root.length + 1) + "/hostile/folder.jpg")
            Harness.makeFile(corpus.substring(Harness.root.length + 1) + "/a.jpg")
            Harness.answerChooserByDialog()
            top.chosen = null
            top.start = corpus
        }
        function cleanup() {
            if (top.dialog)
                top.dialog.destroy()
            top.dialog = null
            Harness.answerChooser("")
        }

        function ask(label, canCreate) {
            FolderChooser.choose(label, canCreate, function (url) { top.chosen = url })
            tryVerify(() => top.dialog !== null && top.dialog.opened)
            waitForRendering(top.dialog.contentItem)
        }
        // The dialog dims the window behind it and takes the focus; closed, it gives the
        // focus back to the control that had it.
        function test_the_dialog_dims_the_window_and_gives_the_focus_back() {
            const opener = Qt.createQmlObject("import Tavik; GhostPill { text: 'open' }", top)
            opener.forceActiveFocus(Qt.TabFocusReason)
            ask("Choose", false)
            const overlay = top.dialog.parent
            let dims = 0
            for (let i = 0; i < overlay.children.length; ++i)
                if (overlay.children[i].objectName === "modalDim" && overlay.children[i].visible)
                    ++dims
            compare(dims, 1)
            verify(!opener.activeFocus)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !top.dialog.opened)
            tryVerify(() => opener.activeFocus)
            opener.destroy()
        }

        function button(name) {
            const b = findChild(top.dialog.contentItem, name)
            verify(b, name)
            return b
        }
        function typeText(text) {
            for (const c of text)
                keyClick(c)
        }
        // The visible buttons of the dialog that read `text`.
        function visibleButtons(item, text) {
            let found = []
            for (let i = 0; i < item.children.length; ++i) {
                const c = item.children[i]
                if (!c.visible)
                    continue
                if (typeof c.clicked === "function" && c.text === text)
                    found.push(c)
                found = found.concat(visibleButtons(c, text))
            }
            return found
        }
        function row(name) {
            const list = top.dialog.list
            for (let i = 0; i < list.count; ++i) {
                list.positionViewAtIndex(i, ListView.Contain)
                const item = list.itemAtIndex(i)
                if (item && item.name === name)
                    return item
            }
            fail("no row " + name)
        }

        function test_accept_takes_the_folder_shown() {
            ask("Ingest", false)
            compare(button("folderChooserAccept").text, "Ingest")
            verify(!button("folderChooserNewFolder").visible)
            compare(top.dialog.browser.folder, corpus)
            compare(top.dialog.list.currentIndex, -1)
            mouseClick(button("folderChooserAccept"))
            tryCompare(top.dialog, "opened", false)
            compare(top.chosen, Harness.urlOf(corpus).toString())
        }

        function test_ctrl_l_typed_path_and_return() {
            top.start = Harness.root
            ask("", false)
            compare(button("folderChooserAccept").text, "Open")
            keySequence("Ctrl+L")
            verify(top.dialog.pathField.activeFocus)
            typeText(corpus)
            keyClick(Qt.Key_Return)
            tryCompare(top.dialog, "opened", false)
            compare(top.chosen, Harness.urlOf(corpus).toString())
        }

        function test_typing_a_slash_in_the_list_opens_the_path_field() {
            ask("", false)
            verify(top.dialog.list.activeFocus)
            typeText(corpus + "/scans")
            verify(top.dialog.pathField.activeFocus)
            compare(top.dialog.pathField.text, corpus + "/scans")
            keyClick(Qt.Key_Enter)
            tryCompare(top.dialog, "opened", false)
            compare(top.chosen, Harness.urlOf(corpus + "/scans").toString())
        }

        function test_a_file_is_refused_and_escape_cancels() {
            ask("Ingest", false)
            keySequence("Ctrl+L")
            typeText(corpus + "/hostile/folder.jpg")
            keyClick(Qt.Key_Return)
            verify(top.dialog.opened)
            compare(findChild(top.dialog.contentItem, "folderChooserProblem").text,
                    corpus + "/hostile/folder.jpg is a file, not a folder.")
            compare(findChild(top.dialog.contentItem, "folderChooserProblem").textFormat, Text.PlainText)
            keyClick(Qt.Key_Escape)
            tryCompare(top.dialog, "opened", false)
            verify(!FolderChooser.pending)
            compare(top.chosen, null)
        }

        function test_mouse_and_arrows_select_and_enter() {
            ask("Ingest", false)
            mouseClick(row("scans"))
            compare(top.dialog.browser.chosenFolder, corpus + "/scans")
            keyClick(Qt.Key_Up)
            compare(top.dialog.browser.chosenFolder, corpus + "/hostile")
            // Return enters the selected folder; there only a file: Open takes "hostile".
            keyClick(Qt.Key_Return)
            compare(top.dialog.browser.folder, corpus + "/hostile")
            compare(top.dialog.list.currentIndex, -1)
            mouseClick(row("folder.jpg"))
            compare(top.dialog.list.currentIndex, -1)
            keyClick(Qt.Key_Backspace)
            compare(top.dialog.browser.folder, corpus)
            mouseDoubleClickSequence(row("camera"))
            compare(top.dialog.browser.folder, corpus + "/camera")
            mouseClick(button("folderChooserAccept"))
            compare(top.chosen, Harness.urlOf(corpus + "/camera").toString())
        }

        function test_new_folder_where_allowed() {
            ask("Use as destination", true)
            const make = button("folderChooserNewFolder")
            verify(make.visible)
            mouseClick(make)
            const name = findChild(top.dialog.contentItem, "folderChooserNewName")
            tryVerify(() => name.activeFocus)
            compare(name.text, "New folder")
            // One Cancel while naming, and it drops the name, not the dialog.
            const cancels = visibleButtons(top.dialog.contentItem, "Cancel")
            compare(cancels.length, 1)
            mouseClick(cancels[0])
            verify(top.dialog.opened)
            compare(top.dialog.browser.naming, false)
            compare(visibleButtons(top.dialog.contentItem, "Cancel").length, 1)
            mouseClick(make)
            tryVerify(() => name.activeFocus)
            typeText("Organized")
            keyClick(Qt.Key_Return)
            compare(top.dialog.browser.naming, false)
            compare(top.dialog.browser.chosenFolder, corpus + "/Organized")
            keySequence("Ctrl+Shift+N")
            tryVerify(() => name.activeFocus)
            typeText("camera")
            keyClick(Qt.Key_Return)
            compare(top.dialog.browser.problem, "\"camera\" already exists here.")
            keyClick(Qt.Key_Escape)
            verify(top.dialog.opened)
            compare(top.dialog.browser.naming, false)
            mouseClick(button("folderChooserAccept"))
            compare(top.chosen, Harness.urlOf(corpus + "/Organized").toString())
        }

        function test_a_name_with_a_line_feed_takes_one_row() {
            Harness.makeFile(corpus.substring(Harness.root.length + 1) + "/two\nlines.jpg")
            ask("", false)
            const item = row("two\u2424lines.jpg")
            const label = findChild(item, "folderEntryName")
            compare(label.lineCount, 1)
            compare(label.height, label.implicitHeight)
            verify(label.implicitHeight < item.height)
        }

        function test_open_folder_by_keys_ingests_the_typed_folder() {
            top.start = Harness.root
            root.forceActiveFocus()
            CommandBus.post(CommandBus.openIngest)
            tryVerify(() => top.dialog !== null && top.dialog.opened)
            keySequence("Ctrl+L")
            typeText(corpus)
            keyClick(Qt.Key_Return)
            tryCompare(App, "sourceFolder", corpus)
            compare(App.organizedFolder, corpus.substring(0, corpus.lastIndexOf("/")) + "/Organized")
            verify(Harness.waitForJobs())
        }
    }
}

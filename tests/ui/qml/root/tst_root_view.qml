import QtQuick
import QtQuick.Controls
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test

// The root view with its menus: the screen switch, drops, the nine commands from menu
// items and from keys, the sheets and the start-fresh confirmation.
Item {
    id: top
    width: 1100
    height: 700

    AppMenuBar { id: menus; width: parent.width }
    RootView { id: root; anchors.fill: parent; anchors.topMargin: menus.height }
    TextField { id: field; x: 10; y: 650; width: 200 }

    SignalSpy { id: posted; target: CommandBus; signalName: "posted" }
    CompletionLandingPresenter { id: landing; app: App }

    TestCase {
        name: "RootView"
        when: windowShown

        function init() {
            Harness.reset()
            posted.clear()
            root.forceActiveFocus()
        }

        function action(name) {
            const a = findChild(menus, name)
            verify(a, name)
            return a
        }

        function host(name) {
            const h = findChild(root, name)
            verify(h, name)
            return h
        }

        function test_screen_switch() {
            compare(root.presenter.screen, RootPresenter.Onboarding)
            verify(findChild(root, "onboardingView"))
            const folder = Harness.makeFolder("switch/Photos")
            Harness.answerChooser(folder)
            action("openFolderAction").trigger()
            // The hub shows as soon as the scan starts, before any file is listed.
            tryCompare(root.presenter, "screen", RootPresenter.Hub)
            verify(Harness.waitForJobs())
            tryVerify(() => findChild(root, "hubView") !== null)

            App.openDetailPipeline = true
            compare(root.presenter.screen, RootPresenter.Pipeline)
            tryVerify(() => findChild(root, "pipelineView") !== null)
            const step = App.pipeline.current
            mouseClick(findChild(root, "backToHubButton"))
            compare(App.openDetailPipeline, false)
            compare(root.presenter.screen, RootPresenter.Hub)
            compare(App.pipeline.current, step)

            action("startFreshAction").trigger()
            const alert = findChild(root, "startFreshAlert")
            tryCompare(alert, "opened", true)
            mouseClick(findChild(alert, "startFreshConfirm"))
            tryCompare(root.presenter, "screen", RootPresenter.Onboarding)
            tryCompare(root.presenter, "confirmStartFresh", false)
        }

        function test_start_fresh_cancel() {
            compare(Harness.seedLibrary(2), 2)
            CommandBus.post(CommandBus.startFresh)
            const alert = findChild(root, "startFreshAlert")
            tryCompare(alert, "opened", true)
            compare(alert.title, "Start fresh?")
            // Laid out as the landing's "Start over?": 20 points in from every edge.
            waitForRendering(alert.contentItem)
            const message = findChild(alert, "alertMessage")
            const cancel = findChild(alert, "startFreshCancel"), confirm = findChild(alert, "startFreshConfirm")
            verify(message.mapToItem(alert.background, 0, 0).x >= 20)
            const right = confirm.mapToItem(alert.background, confirm.width, confirm.height)
            verify(right.x <= alert.background.width - 20, "confirm's right edge at " + right.x)
            verify(right.y <= alert.background.height - 20, "confirm's bottom edge at " + right.y)
            verify(cancel.mapToItem(alert.background, 0, 0).x + cancel.width <= confirm.mapToItem(alert.background, 0, 0).x)
            mouseClick(cancel)
            tryCompare(root.presenter, "confirmStartFresh", false)
            compare(App.library.count, 2)
        }

        function test_drop_data() {
            return [
                { tag: "a folder", make: () => Harness.makeFolder("drop1/Photos"), scans: true },
                { tag: "a file", make: () => Harness.makeFile("drop2/photo.jpg"), scans: false,
                  warning: "dropped path is not a directory: " },
                { tag: "a link to a folder", make: () => Harness.makeLink("drop3/link",
                      Harness.makeFolder("drop3/real")), scans: true },
                { tag: "several folders", make: () => Harness.makeFolder("drop4/first"),
                  extra: () => Harness.makeFolder("drop4/second"), scans: true },
                { tag: "output folder already set", make: () => Harness.makeFolder("drop5/Photos"),
                  scans: true, organized: "/elsewhere/Out" },
            ]
        }

        function test_drop(data) {
            const path = data.make()
            if (data.organized)
                App.organizedFolder = data.organized
            const urls = [Harness.urlOf(path)]
            if (data.extra)
                urls.push(Harness.urlOf(data.extra()))
            root.presenter.handleDroppedUrls(urls)
            if (data.scans) {
                compare(App.sourceFolder, path)
                const parent = path.substring(0, path.lastIndexOf("/"))
                compare(App.organizedFolder, data.organized ? data.organized : parent + "/Organized")
            } else {
                compare(App.sourceFolder, "")
                verify(Harness.logContains(data.warning + path))
            }
            // A file is refused in words, in the hover before the drop and in the window
            // after it; a folder is not.
            compare(root.presenter.dropLabelFor(urls), data.scans ? "Drop folder to ingest" : "Drop a folder, not a file.")
            const notice = findChild(root, "windowNotice")
            if (data.scans) {
                verify(!notice.opened)
            } else {
                tryVerify(() => notice.opened)
                compare(findChild(notice, "windowNoticeMessage").text, "Drop a folder, not a file.")
                compare(findChild(notice, "windowNoticePath").text, path)
            }
            verify(Harness.waitForJobs())
        }

        // Where no program opens the log or the output folder, the window says so and gives
        // the path as text to select.
        function test_nothing_to_open_with_is_said_in_the_window() {
            Harness.refuseOpens(true)
            const notice = findChild(root, "windowNotice")
            verify(!notice.opened)
            landing.openLog()
            tryVerify(() => notice.opened)
            compare(findChild(notice, "windowNoticeMessage").text,
                    "No program on this desktop could open it. Its path, to open it yourself:")
            const path = findChild(notice, "windowNoticePath")
            verify(path.visible)
            verify(path.text.endsWith(".log"), path.text)
            verify(path.selectByMouse && path.readOnly)
            path.selectAll()
            compare(path.selectedText, path.text)
            mouseClick(findChild(notice, "windowNoticeClose"))
            tryVerify(() => !notice.opened)
            compare(WindowNotice.shown, false)
        }

        function test_drop_highlight_names_its_symbol() {
            const icon = findChild(root, "dropHighlightIcon")
            compare(icon.name, "tray.and.arrow.down")
            verify(icon.text !== "")
        }

        function test_drop_without_file_urls() {
            root.presenter.handleDroppedUrls(["https://example.org/a"])
            verify(Harness.logContains("drop received with no fileURL providers"))
            compare(App.sourceFolder, "")
        }

        // Each command from its menu item and from its keys.
        function test_commands_data() {
            return [
                { tag: "Focus Mode", action: "focusModeAction", keys: "F", flag: "focusOpen" },
                { tag: "Command Palette", action: "commandPaletteAction", keys: "Ctrl+K", flag: "paletteOpen" },
                { tag: "Apply", action: "applyAction", keys: "Ctrl+Shift+A", flag: "applySheetOpen" },
                { tag: "Start Fresh", action: "startFreshAction", keys: "Ctrl+Shift+K", fresh: true },
                { tag: "Open Folder", action: "openFolderAction", keys: "Ctrl+O", chooser: true },
            ]
        }

        function test_commands(data) {
            for (const byKeys of [false, true]) {
                Harness.reset()
                root.forceActiveFocus()
                const requests = Harness.chooserRequests
                if (byKeys)
                    keySequence(data.keys)
                else
                    action(data.action).trigger()
                if (data.flag)
                    tryCompare(App, data.flag, true)
                if (data.fresh) {
                    tryCompare(root.presenter, "confirmStartFresh", true)
                    findChild(root, "startFreshAlert").close()
                    tryCompare(root.presenter, "confirmStartFresh", false)
                }
                if (data.chooser)
                    compare(Harness.chooserRequests, requests + 1)
            }
        }

        function test_selection_commands() {
            compare(Harness.seedLibrary(3), 3)
            // Accept and Skip with nothing selected do nothing.
            keySequence("Alt+A")
            action("skipAction").trigger()
            compare(App.undoCount, 0)

            keySequence("Ctrl+A")
            compare(App.selection.length, 3)
            App.clearSelection()
            action("selectAllAction").trigger()
            compare(App.selection.length, 3)

            keySequence("Alt+A")
            tryCompare(App, "undoCount", 1)
            action("acceptAction").trigger()
            tryCompare(App, "undoCount", 2)
            keySequence("Alt+S")
            tryCompare(App, "undoCount", 3)
            action("skipAction").trigger()
            tryCompare(App, "undoCount", 4)
            compare(App.selection.length, 3)

            keySequence("Ctrl+Z")
            tryCompare(App, "undoCount", 3)
            action("undoReviewAction").trigger()
            tryCompare(App, "undoCount", 2)
        }

        // Typing in a text field fires none of the commands on letter keys.
        function test_keys_while_typing_data() {
            return [
                { tag: "F", keys: "F" },
                { tag: "Alt+A", keys: "Alt+A" },
                { tag: "Alt+S", keys: "Alt+S" },
                { tag: "Ctrl+A", keys: "Ctrl+A" },
            ]
        }

        function test_keys_while_typing(data) {
            field.text = "abc"
            field.forceActiveFocus()
            keySequence(data.keys)
            compare(posted.count, 0)
            compare(App.focusOpen, false)
            root.forceActiveFocus()
            keySequence(data.keys)
            compare(posted.count, 1)
        }

        function test_menu_titles() {
            const titles = []
            for (let i = 0; i < menus.count; ++i)
                titles.push(menus.menuAt(i).title)
            compare(titles, ["File", "Edit", "Review"])
            const expect = [
                ["Open Folder…", "Ctrl+O"], ["Start Fresh…", "Ctrl+Shift+K"], ["Settings…", "Ctrl+,"],
                ["Quit", "Ctrl+Q"], ["Undo Review", "Ctrl+Z"], ["Select All", "Ctrl+A"], ["Accept", "Alt+A"],
                ["Skip", "Alt+S"], ["Focus Mode", "F"], ["Command Palette", "Ctrl+K"], ["Apply…", "Ctrl+Shift+A"],
            ]
            const seen = []
            for (let j = 0; j < menus.count; ++j)
                for (let m = menus.menuAt(j), i = 0; i < m.count; ++i)
                    if (m.actionAt(i))
                        seen.push([m.actionAt(i).text, m.actionAt(i).shortcut])
            compare(seen, expect)
            // Each item draws its shortcut beside the title.
            const shown = []
            for (let j = 0; j < menus.count; ++j)
                for (let m = menus.menuAt(j), i = 0; i < m.count; ++i)
                    if (m.actionAt(i))
                        shown.push([m.itemAt(i).text, m.itemAt(i).shortcutText])
            compare(shown, expect)
        }

        function test_sheets_data() {
            return [
                { tag: "apply", host: "applySheetHost", flag: "applySheetOpen", content: "applyPreviewSheet" },
                { tag: "palette", host: "paletteHost", flag: "paletteOpen", content: "commandPalette" },
                { tag: "focus", host: "focusReviewHost", flag: "focusOpen", content: "focusReviewView" },
                { tag: "people", host: "peopleHost", flag: "peopleSheetOpen", content: "peopleView" },
            ]
        }

        function test_sheets(data) {
            const h = host(data.host)
            App[data.flag] = true
            tryVerify(() => h.popup !== null && h.popup.opened)
            const first = h.content
            compare(first.objectName, data.content)
            // Clamped to the window (this test's window has no menu bar of its own).
            verify(h.popup.width <= top.width && h.popup.height <= top.height)
            // Escape closes it and sets the flag back.
            keyClick(Qt.Key_Escape)
            tryCompare(App, data.flag, false)
            tryVerify(() => h.popup === null)
            // A new instance on the next open; closeRequested() closes it too.
            App[data.flag] = true
            tryVerify(() => h.popup !== null && h.popup.opened)
            verify(h.content !== first)
            h.content.closeRequested()
            tryCompare(App, data.flag, false)
        }

        function test_bootstrap_once() {
            // The harness bootstrapped before the first test; showing a root view again
            // does not run it a second time.
            const before = Harness.countInLog("bootstrap ENTER")
            const c = Qt.createComponent("qrc:/Tavik/qml/root/RootView.qml")
            const second = c.createObject(top)
            verify(second)
            second.destroy()
            compare(Harness.countInLog("bootstrap ENTER"), before)
        }
    }
}

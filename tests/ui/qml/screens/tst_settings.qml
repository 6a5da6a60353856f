import QtQuick
import QtQuick.Controls
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test

// The settings view on a fresh account: its controls, slider writes, the model menu, a
// failed load's coral text and the destination field's per-edit store and refusal.
Item {
    id: top
    width: 1100
    height: 700

    Loader {
        id: loader
        width: 560
        height: 380
        active: false
        sourceComponent: SettingsView {}
    }

    Component { id: settingsWindow; SettingsWindow { visible: true } }

    TestCase {
        name: "Settings"
        when: windowShown

        function init() {
            Harness.reset()
            loader.active = true
        }
        function cleanup() {
            loader.active = false
        }

        function view() { return loader.item }
        function child(name) {
            const c = findChild(view(), name)
            verify(c, name)
            return c
        }
        function showTab(name) {
            mouseClick(child(name))
        }

        function test_1_fresh_account() {
            compare(child("modelMenu").currentIndex, 0)
            compare(child("modelMenu").displayText, "Qwen3-VL-4B-Instruct-8bit")
            compare(child("modelMenu").count, 10)
            compare(child("activeModel").text, "Stub (random JSON)")
            compare(child("loadModelButton").text, "Load model")
            showTab("decisionsTab")
            compare(findChild(child("autoSlider"), "sliderPercent").text, "85%")
            compare(findChild(child("reviewSlider"), "sliderPercent").text, "55%")
            compare(findChild(child("skipSlider"), "sliderPercent").text, "30%")
            compare(child("autoRotateSwitch").checked, true)
            compare(child("autoOnlySwitch").checked, false)
            compare(child("epsonSwitch").checked, true)
            showTab("pathsTab")
            compare(child("destinationField").text, "")
            compare(child("destinationField").placeholderText, "organized/")
        }

        function test_slider_writes_at_once() {
            showTab("decisionsTab")
            const slider = findChild(child("autoSlider"), "slider")
            slider.value = 0.9
            slider.moved()
            compare(App.preferences.autoApply, 0.9)
            compare(App.thresholds.autoApply, 0.9)
            compare(findChild(child("autoSlider"), "sliderPercent").text, "90%")
            // The switches sit below the fold of the fixed-size tab; toggled as a click does.
            const autoOnly = child("autoOnlySwitch")
            autoOnly.toggle()
            autoOnly.toggled()
            compare(App.preferences.autoOnly, true)
            autoOnly.toggle()
            autoOnly.toggled()
            compare(App.preferences.autoOnly, false)
            slider.value = 0.85
            slider.moved()
        }

        function test_model_menu_loads_nothing_and_a_failed_load_shows_its_error() {
            const menu = child("modelMenu")
            menu.currentIndex = 4
            menu.activated(4)
            compare(App.preferences.modelID, "mlx-community/Qwen2.5-VL-3B-Instruct-4bit")
            compare(App.classifierLoading, false)
            compare(child("activeModel").text, "Stub (random JSON)")
            mouseClick(child("loadModelButton"))
            tryCompare(App, "classifierLoading", false)
            tryCompare(child("loadError"), "visible", true)
            verify(Qt.colorEqual(child("loadError").color, Tokens.colors.coral))
            compare(child("loadModelButton").text, "Load model")
            menu.activated(0)
        }

        function test_destination_is_stored_at_each_edit() {
            showTab("pathsTab")
            const field = child("destinationField")
            const folder = Harness.makeFolder("settings/Out")
            mouseClick(field)
            verify(field.activeFocus)
            for (const ch of folder + "/")
                keyClick(ch)
            // Stored and in force with no Return and the field still focused; the typed
            // trailing "/" stays in the field.
            verify(field.activeFocus)
            compare(App.organizedFolder, folder)
            compare(App.preferences.organizedPath, folder)
            compare(field.text, folder + "/")
            field.selectAll()
            keyClick(Qt.Key_Delete)
            compare(App.preferences.organizedPath, "")
            for (const ch of "relative/Org")
                keyClick(ch)
            verify(child("destinationError").visible)
            compare(field.text, "relative/Org")
            verify(Qt.colorEqual(child("destinationError").color, Tokens.colors.coral))
            // Refused, and stored and in force as typed all the same: the apply refuses it
            // with the same reason.
            compare(App.organizedFolder, "relative/Org")
            compare(App.preferences.organizedPath, "relative/Org")
            Harness.answerChooser(Harness.makeFolder("settings/Chosen"))
            mouseClick(child("chooseDestinationButton"))
            compare(App.organizedFolder, Harness.root + "/settings/Chosen")
            compare(field.text, Harness.root + "/settings/Chosen")
            compare(child("destinationError").visible, false)
            field.text = ""
            view().presenter.editDestination("")
        }

        // In the window's fixed size the tab scrolls with its bar in sight; scrolled to its
        // end, `last` lies wholly in view and nothing is wider than the tab.
        function checkScrollsToItsEnd(settings, index, tabName, lastName) {
            findChild(settings, "settingsTabs").currentIndex = index
            const tab = findChild(settings, tabName)
            tryVerify(() => tab.visible && tab.height > 0)
            const bar = tab.ScrollBar.vertical
            tryVerify(() => tab.contentHeight > tab.availableHeight, 5000, tabName + " fits")
            compare(bar.policy, ScrollBar.AlwaysOn, tabName)
            verify(bar.visible, tabName)
            const last = findChild(tab, lastName)
            // Scrolled to the end once the sections are laid out at their final size.
            tryVerify(() => {
                bar.position = 1 - bar.size
                const at = last.mapToItem(tab, 0, 0)
                return at.y >= 0 && at.y + last.height <= tab.height
            }, 5000, lastName + " in view")
            // The wrapped text is not cut below its last line.
            verify(last.height >= last.implicitHeight, lastName)
            const section = last.parent
            verify(section.mapToItem(tab, section.width, 0).x <= tab.width - bar.width, tabName + " under its bar")
        }

        function test_window_has_its_fixed_size_and_long_tabs_scroll() {
            const win = createTemporaryObject(settingsWindow, top)
            tryVerify(() => win.visible)
            compare([win.width, win.height], [560, 380])
            compare([win.minimumWidth, win.minimumHeight, win.maximumWidth, win.maximumHeight], [560, 380, 560, 380])
            const settings = findChild(win.contentItem, "settingsView")
            checkScrollsToItsEnd(settings, 1, "decisionsTabView", "epsonHelp")

            // A failed load adds its error to the Model tab.
            settings.presenter.chooseModel(4)
            settings.presenter.load()
            tryCompare(App, "classifierLoading", false)
            verify(settings.presenter.errorText !== "")
            checkScrollsToItsEnd(settings, 0, "modelTabView", "firstLoadNote")
            const error = findChild(settings, "loadError")
            verify(error.visible && error.height >= error.implicitHeight)
            settings.presenter.chooseModel(0)
        }

        // Escape and Ctrl+W close the window, with real key presses into it; an open menu
        // takes its own Escape first and the window stays.
        function test_window_closes_with_escape_and_ctrl_w() {
            const win = createTemporaryObject(settingsWindow, null)
            const keys = [[Qt.Key_Escape, Qt.NoModifier], [Qt.Key_W, Qt.ControlModifier]]
            for (const [key, modifiers] of keys) {
                win.show()
                win.requestActivate()
                tryVerify(() => win.active, 5000, "active before " + key)
                keyClick(key, modifiers)
                tryVerify(() => !win.visible, 5000, "closed by " + key)
            }
            win.show()
            win.requestActivate()
            tryVerify(() => win.active)
            const menu = findChild(win.contentItem, "modelMenu")
            waitForRendering(win.contentItem)
            mouseClick(menu)
            tryVerify(() => menu.popup.opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !menu.popup.visible)
            verify(win.visible)
            // Typing in the destination field keeps the keys for the field until Escape.
            findChild(win.contentItem, "settingsTabs").currentIndex = 2
            const field = findChild(win.contentItem, "destinationField")
            tryVerify(() => field.visible)
            field.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            tryVerify(() => !win.visible)
        }

        function test_storage_rows() {
            showTab("pathsTab")
            compare(child("databasePath").text, App.supportFolder + "/state.db")
            compare(child("thumbnailsPath").text, App.thumbCache)
        }
    }
}

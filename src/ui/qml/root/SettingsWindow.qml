import QtQuick
import QtQuick.Controls
import Tavik

// The settings window; its content is the settings view, at the view's one fixed size.
// Escape or Ctrl+W closes it.
ApplicationWindow {
    id: window
    objectName: "settingsWindow"
    title: "Tavik Settings"
    width: content.implicitWidth
    height: content.implicitHeight
    minimumWidth: window.width
    minimumHeight: window.height
    maximumWidth: window.width
    maximumHeight: window.height
    color: Tokens.colors.background
    // Shown with nothing focused, the keys would reach no item: the view takes them.
    onActiveChanged: if (active && !activeFocusItem) content.forceActiveFocus()

    SettingsView {
        id: content
        anchors.fill: parent
        focus: true
        // Escape and Ctrl+W close the window. Keys reach here only when the focused control
        // has not taken them, so an open menu or dialog closes first on its own Escape.
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Escape || event.matches(StandardKey.Close)) {
                event.accepted = true
                window.close()
            }
        }
    }
}

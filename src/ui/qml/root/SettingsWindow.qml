import QtQuick
import QtQuick.Controls
import Tavik

// The settings window; its content is the settings view, at the view's one fixed size.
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

    SettingsView {
        id: content
        anchors.fill: parent
    }
}

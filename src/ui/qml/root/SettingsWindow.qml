import QtQuick
import QtQuick.Controls
import Tavik

// The settings window; its content is the settings view.
ApplicationWindow {
    objectName: "settingsWindow"
    title: "Tavik Settings"
    width: 640
    height: 520
    minimumWidth: 560
    minimumHeight: 420
    color: Tokens.colors.background

    SettingsView {
        anchors.fill: parent
    }
}

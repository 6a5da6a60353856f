import QtQuick
import QtQuick.Controls
import Tavik

// The main window: dark, at least 1100 x 700, the menus above the root view.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    signal settingsRequested()
    signal quitRequested()

    title: "Tavik"
    width: 1100
    height: 700
    minimumWidth: 1100
    minimumHeight: 700
    color: Tokens.colors.background

    menuBar: AppMenuBar {
        onSettingsRequested: window.settingsRequested()
        onQuitRequested: window.quitRequested()
    }

    RootView {
        anchors.fill: parent
    }
}

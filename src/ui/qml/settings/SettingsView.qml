import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The settings window's content: three tabs over the one Preferences object. Each time
// it is shown the stored thresholds and the scanner switch move into the application
// state.
Item {
    id: view
    objectName: "settingsView"
    readonly property alias presenter: settingsPresenter

    implicitWidth: 560
    implicitHeight: 380

    SettingsPresenter {
        id: settingsPresenter
        app: App
    }

    // The settings window is made hidden at start and shown on request: each showing
    // counts, not the creation.
    Component.onCompleted: if (Window.window && Window.window.visible) settingsPresenter.shown()
    Connections {
        target: view.Window.window
        function onVisibleChanged() {
            if (view.Window.window.visible)
                settingsPresenter.shown()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12

        TabBar {
            id: tabs
            objectName: "settingsTabs"
            Layout.fillWidth: true
            SettingsTabButton { objectName: "modelTab"; text: "Model"; symbol: "cpu" }
            SettingsTabButton { objectName: "decisionsTab"; text: "Decisions"; symbol: "slider.horizontal.3" }
            SettingsTabButton { objectName: "pathsTab"; text: "Paths"; symbol: "folder" }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex
            ModelTab { presenter: settingsPresenter }
            DecisionsTab { presenter: settingsPresenter }
            PathsTab { presenter: settingsPresenter }
        }
    }
}

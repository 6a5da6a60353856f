import QtQuick
import Tavik
import Tavik.Core

// The application's windows: the main window, the settings window (opened from the File
// menu) and the folder dialog that answers FolderChooser requests for either of them.
QtObject {
    id: windows

    property MainWindow mainWindow: MainWindow {
        visible: true
        onSettingsRequested: {
            windows.settingsWindow.show()
            windows.settingsWindow.raise()
            windows.settingsWindow.requestActivate()
        }
        onQuitRequested: Qt.quit()
    }

    property SettingsWindow settingsWindow: SettingsWindow {}

    property FolderChooserDialog folderDialog: FolderChooserDialog {
        parentWindow: windows.settingsWindow.active ? windows.settingsWindow : windows.mainWindow
    }
}

import QtQuick
import Tavik
import Tavik.Core

// The application's windows: the main window, the settings window (opened from the File
// menu) and our own folder dialog, opened over whichever of them is active when a
// FolderChooser request wants it (no desktop portal answered).
QtObject {
    id: windows

    property MainWindow mainWindow: MainWindow {
        visible: true
        onSettingsRequested: {
            windows.settingsWindow.show()
            windows.settingsWindow.raise()
            windows.settingsWindow.requestActivate()
        }
        onQuitRequested: Platform.quit()
    }

    property SettingsWindow settingsWindow: SettingsWindow {}

    property Component folderDialog: Component {
        FolderChooserDialog {
            onClosed: destroy()
        }
    }
    property FolderChooserDialog openDialog: null

    property Connections chooserRequests: Connections {
        target: FolderChooser
        function onRequested() {
            // A new request while the dialog is open replaces the old one: same dialog,
            // the new request's button and options.
            if (windows.openDialog) {
                windows.openDialog.restart()
                return
            }
            const host = windows.settingsWindow.active ? windows.settingsWindow : windows.mainWindow
            // The dialog's own binding puts it in the overlay of the window it is made in.
            windows.openDialog = windows.folderDialog.createObject(host.contentItem)
            windows.openDialog.open()
        }
    }
}

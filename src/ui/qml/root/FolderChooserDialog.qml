import QtQuick
import QtQuick.Dialogs
import Tavik.Core

// The platform folder dialog behind FolderChooser: folders only, one at a time.
FolderDialog {
    id: dialog
    options: FolderChooser.canCreate ? 0 : FolderDialog.ReadOnly
    acceptLabel: FolderChooser.acceptLabel
    onAccepted: FolderChooser.answer(selectedFolder)
    onRejected: FolderChooser.cancel()

    property Connections requests: Connections {
        target: FolderChooser
        function onRequested() { dialog.open() }
    }
}

import QtQuick
import Tavik

// The "Start fresh?" confirmation. Closing it in any way sets the presenter's flag back.
ConfirmAlert {
    id: alert
    objectName: "startFreshAlert"
    required property var presenter

    title: presenter.startFreshTitle()
    message: presenter.startFreshMessage()
    cancelText: presenter.startFreshCancel()
    confirmText: presenter.startFreshConfirm()
    cancelName: "startFreshCancel"
    confirmName: "startFreshConfirm"

    onConfirmed: alert.presenter.wipeEverything()
    onClosed: presenter.confirmStartFresh = false

    Connections {
        target: alert.presenter
        function onConfirmStartFreshChanged() {
            if (alert.presenter.confirmStartFresh)
                alert.open()
            else
                alert.close()
        }
    }
}

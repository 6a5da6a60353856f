import QtQuick
import Tavik
import Tavik.Core

// The confirmation before a person is merged into another: the design's alert, Cancel and
// a destructive "Merge". The title names both people and wraps, so a long name is read
// whole.
ConfirmAlert {
    id: alert
    objectName: "mergeAlert"
    required property PersonCardModel card
    property var targetID: undefined

    function ask(personID) {
        alert.targetID = personID
        alert.open()
    }

    title: targetID === undefined ? "" : card.mergeTitle(targetID)
    message: targetID === undefined ? "" : card.mergeMessage(targetID)
    confirmText: "Merge"
    titleName: "mergeTitle"
    messageName: "mergeMessage"
    cancelName: "cancelMerge"
    confirmName: "confirmMerge"

    // The target stays set after closing: the alert may close before `confirmed` runs.
    onConfirmed: alert.card.merge(alert.targetID)
}

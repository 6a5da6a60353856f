import QtQuick
import QtQuick.Controls
import Tavik
import Tavik.Core

// The confirmation before a person is merged into another: a destructive "Merge" and Cancel.
Dialog {
    id: alert
    objectName: "mergeAlert"
    required property PersonCardModel card
    property var targetID: undefined

    function ask(personID) {
        alert.targetID = personID
        alert.open()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: Math.min(420, parent ? parent.width - 40 : 420)
    title: targetID === undefined ? "" : card.mergeTitle(targetID)
    onClosed: alert.targetID = undefined

    // The title names both people: drawn as plain text, as the style's header would not,
    // and wrapped, so a long name can be read whole.
    header: Label {
        objectName: "mergeTitle"
        text: alert.title
        textFormat: Text.PlainText
        visible: alert.title !== ""
        wrapMode: Text.Wrap
        font.bold: true
        padding: 12
        bottomPadding: 0
    }

    contentItem: Text {
        objectName: "mergeMessage"
        text: alert.targetID === undefined ? "" : alert.card.mergeMessage(alert.targetID)
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font: Tokens.typography.body
        color: Tokens.colors.textPrimary
    }
    footer: DialogButtonBox {
        Button {
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "confirmMerge"
            text: "Merge"
            palette.buttonText: Tokens.colors.coral
            DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
            onClicked: {
                alert.card.merge(alert.targetID)
                alert.close()
            }
        }
    }
}

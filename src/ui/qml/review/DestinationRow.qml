import QtQuick
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The apply destination with its chooser, and under it why a destination is refused.
ColumnLayout {
    id: destination
    required property var presenter
    spacing: 4

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        Text {
            text: destination.presenter.destinationLabel
            textFormat: Text.PlainText
            font: Tokens.typography.body
            color: Tokens.colors.textMuted
        }
        // All the room beside the label is the path's, right-aligned: it is cut only when
        // it does not fit there.
        Text {
            objectName: "destinationPath"
            Layout.fillWidth: true
            Layout.minimumWidth: 48
            horizontalAlignment: Text.AlignRight
            text: destination.presenter.destinationText
            textFormat: Text.PlainText
            font: Tokens.typography.mono
            color: Tokens.colors.textPrimary
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
        GhostPill {
            objectName: "chooseDestinationButton"
            text: destination.presenter.chooseTitle
            onClicked: destination.presenter.openChooser()
        }
    }
    Text {
        objectName: "destinationError"
        Layout.fillWidth: true
        visible: text.length > 0
        text: destination.presenter.destinationError
        textFormat: Text.PlainText
        font: Tokens.typography.small
        color: Tokens.colors.coral
        wrapMode: Text.Wrap
    }
}

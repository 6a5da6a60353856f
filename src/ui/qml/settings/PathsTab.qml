import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The Paths tab: the destination (each edit stored at once, with the reason in coral while
// the folder is refused) and where the database and thumbnails live.
SettingsPage {
    id: tab
    objectName: "pathsTabView"
    required property var presenter

    SettingsSection {
        title: "Destination"
        RowLayout {
            width: parent.width
            TextField {
                id: field
                objectName: "destinationField"
                Layout.fillWidth: true
                placeholderText: "organized/"
                // Set, not bound: the field keeps what is typed (a refused entry, a
                // trailing "/") while the stored, cleaned text notifies.
                Component.onCompleted: text = tab.presenter.destination
                font: Tokens.typography.body
                onTextEdited: tab.presenter.editDestination(text)
                Connections {
                    target: tab.presenter
                    function onDestinationReplaced() { field.text = tab.presenter.destination }
                }
            }
            Button {
                objectName: "chooseDestinationButton"
                text: "Choose…"
                onClicked: tab.presenter.chooseFolder()
            }
        }
        Text {
            objectName: "destinationError"
            width: parent.width
            visible: text !== ""
            wrapMode: Text.WordWrap
            text: tab.presenter.destinationError
            textFormat: Text.PlainText
            font: Tokens.typography.small
            color: Tokens.colors.coral
        }
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            text: "Originals are never modified. Renamed copies land here."
            font: Tokens.typography.small
            color: Tokens.colors.textMuted
        }
    }

    SettingsSection {
        title: "Storage"
        GridLayout {
            width: parent.width
            columns: 2
            columnSpacing: 12
            Text { text: "Database"; font: Tokens.typography.mono; color: Tokens.colors.textMuted }
            Text {
                objectName: "databasePath"
                Layout.fillWidth: true
                text: tab.presenter.databasePath
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font: Tokens.typography.mono
                color: Tokens.colors.textPrimary
            }
            Text { text: "Thumbnails"; font: Tokens.typography.mono; color: Tokens.colors.textMuted }
            Text {
                objectName: "thumbnailsPath"
                Layout.fillWidth: true
                text: tab.presenter.thumbnailsPath
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font: Tokens.typography.mono
                color: Tokens.colors.textPrimary
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// One person: cover, name and face count; a click opens the person, the vertical ellipsis
// opens the menu to merge (after a confirmation) or remove (at once).
Rectangle {
    id: card
    property var cardPersonID
    signal opened()
    objectName: "personCard-" + presenter.name
    readonly property alias presenter: presenter
    implicitHeight: row.implicitHeight + 20
    radius: 10
    color: Tokens.colors.surface

    PersonCardModel {
        id: presenter
        app: App
        personID: card.cardPersonID
    }

    MouseArea {
        anchors.fill: parent
        onClicked: card.opened()
    }

    RowLayout {
        id: row
        anchors { fill: parent; margins: 10 }
        spacing: 10
        FaceThumb {
            Layout.preferredWidth: 56
            Layout.preferredHeight: 56
            radius: 8
            clip: true
            fileID: presenter.coverFileID
            size: 56
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: presenter.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Tokens.typography.bodyEmph
                color: Tokens.colors.textPrimary
            }
            Text { text: presenter.faceCountText; textFormat: Text.PlainText; font: Tokens.typography.small; color: Tokens.colors.textMuted }
        }
        SymbolIcon { name: "chevron.right"; size: 11; color: Tokens.colors.textMuted }
        ToolButton {
            id: menuButton
            objectName: "personMenuButton"
            enabled: !presenter.busy
            contentItem: SymbolIcon { name: "ellipsis"; size: 16; rotation: 90; color: Tokens.colors.textMuted; horizontalAlignment: Text.AlignHCenter }
            background: Item {}
            onClicked: menu.popup(menuButton, 0, menuButton.height)
            Accessible.name: "Person menu"
            FocusRing { controlRadius: 4 }
        }
    }

    Menu {
        id: menu
        objectName: "personMenu"
        // The one item made from the delegate is the merge submenu's: it goes when there is
        // nobody to merge into, and the inert line below takes its place.
        delegate: MenuItem {
            objectName: "mergeInto"
            visible: presenter.otherPersons.length > 0
            height: visible ? implicitHeight : 0
        }
        Menu {
            id: mergeMenu
            objectName: "mergeMenu"
            title: "Merge into…"
            Repeater {
                model: presenter.otherPersons
                delegate: PlainMenuItem {
                    required property var modelData
                    text: modelData.name
                    onTriggered: mergeAlert.ask(modelData.personID)
                }
            }
        }
        MenuItem {
            visible: presenter.otherPersons.length === 0
            height: visible ? implicitHeight : 0
            enabled: false
            text: "No other people to merge into"
        }
        MenuSeparator {}
        PlainMenuItem {
            objectName: "removePerson"
            text: "Remove person"
            ink: Tokens.colors.coral
            onTriggered: presenter.remove()
        }
    }

    MergeAlert {
        id: mergeAlert
        card: presenter
    }
}

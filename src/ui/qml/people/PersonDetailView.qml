import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// One person's photos with the face outlined, under a header with the name, the counts,
// renaming and removal. Back returns to the people list.
FocusScope {
    id: page
    objectName: "personDetailView"
    property alias personID: detail.personID
    readonly property alias detail: detail
    signal backRequested()

    PersonDetailModel {
        id: detail
        app: App
        onCloseRequested: page.backRequested()
    }

    Rectangle {
        id: bar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: barRow.implicitHeight + 48
        color: Qt.rgba(Tokens.colors.surface.r, Tokens.colors.surface.g, Tokens.colors.surface.b, 0.5)
        RowLayout {
            id: barRow
            anchors { fill: parent; margins: 24 }
            spacing: 12
            GhostPill {
                objectName: "personBack"
                text: "Back"
                icon.name: "chevron.backward"
                onClicked: page.backRequested()
            }
            ColumnLayout {
                spacing: 2
                RowLayout {
                    spacing: 6
                    Text {
                        objectName: "personName"
                        text: detail.name
                        textFormat: Text.PlainText
                        font: Tokens.typography.title
                        color: Tokens.colors.textPrimary
                    }
                    ToolButton {
                        objectName: "renamePencil"
                        contentItem: SymbolIcon { name: "pencil"; size: 12; color: Tokens.colors.textMuted }
                        background: Item {}
                        ToolTip.visible: hovered
                        ToolTip.text: "Rename"
                        onClicked: renameLoader.active = true
                        Accessible.name: "Rename"
                        FocusRing { controlRadius: 4 }
                    }
                }
                RowLayout {
                    spacing: 8
                    Text { objectName: "personPhotoCount"; text: detail.photoCountText; textFormat: Text.PlainText; font: Tokens.typography.small; color: Tokens.colors.textMuted }
                    Text { objectName: "personFaceCount"; text: detail.faceCountText; textFormat: Text.PlainText; font: Tokens.typography.small; color: Tokens.colors.textMuted }
                }
            }
            Item { Layout.fillWidth: true }
            GhostPill {
                objectName: "renamePerson"
                text: "Rename…"
                icon.name: "pencil"
                onClicked: renameLoader.active = true
            }
            GhostPill {
                objectName: "removePersonButton"
                text: "Remove person"
                enabled: !detail.removing
                icon.name: "trash"
                ink: Tokens.colors.coral
                onClicked: detail.remove()
            }
        }
        Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: Tokens.colors.border }
    }

    BusyIndicator {
        visible: detail.showSpinner
        running: visible
        anchors { top: bar.bottom; horizontalCenter: parent.horizontalCenter; topMargin: 32 }
    }

    Column {
        objectName: "personEmpty"
        visible: detail.showEmpty
        anchors.centerIn: photoGrid
        spacing: 8
        SymbolIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "photo.on.rectangle.angled"; size: 40; color: Tokens.colors.textMuted }
        Text { text: detail.emptyText; textFormat: Text.PlainText; font: Tokens.typography.small; color: Tokens.colors.textMuted }
    }

    GridView {
        id: photoGrid
        objectName: "personPhotoGrid"
        anchors { left: parent.left; right: parent.right; top: bar.bottom; bottom: parent.bottom; margins: 16 }
        clip: true
        reuseItems: true
        model: detail.photos
        // Columns at least 160 wide with 10 between them.
        readonly property int columns: Math.max(1, Math.floor((width + 10) / 170))
        cellWidth: width / columns
        cellHeight: 230
        ScrollBar.vertical: ScrollBar {}
        delegate: PersonPhotoTile {
            width: photoGrid.cellWidth - 10
            height: 220
            personID: detail.personID
        }
    }

    Loader {
        id: renameLoader
        active: false
        sourceComponent: RenamePersonSheet {
            personID: detail.personID
            onClosed: renameLoader.active = false
        }
        onLoaded: item.open()
    }
}

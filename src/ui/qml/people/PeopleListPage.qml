import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The sheet's first page: the header bar, the face-detection header, the tagged people and
// the untagged faces. The untagged grid is the page's one scrolling list, built lazily, with
// everything above it as its header.
FocusScope {
    id: page
    objectName: "peopleListPage"
    required property PeopleSheetModel sheet
    signal doneRequested()
    signal personOpened(var personID)

    Keys.onReturnPressed: page.doneRequested()
    Keys.onEnterPressed: page.doneRequested()
    focus: true

    Rectangle {
        id: bar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: barRow.implicitHeight + 48
        color: Qt.rgba(Tokens.colors.surface.r, Tokens.colors.surface.g, Tokens.colors.surface.b, 0.5)
        RowLayout {
            id: barRow
            anchors { fill: parent; margins: 24 }
            Text {
                text: "People"
                font: Tokens.typography.title
                color: Tokens.colors.textPrimary
            }
            Item { Layout.fillWidth: true }
            GhostPill {
                objectName: "peopleDone"
                text: "Done"
                onClicked: page.doneRequested()
            }
        }
        Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: Tokens.colors.border }
    }

    // The clip is the page's whole width, so the glow of the detect button reaches into
    // the side margins instead of being cut at the grid's edge.
    Item {
        id: gridClip
        anchors { left: parent.left; right: parent.right; top: bar.bottom; bottom: parent.bottom }
        clip: true

        GridView {
            id: untaggedGrid
            objectName: "untaggedGrid"
            anchors { fill: parent; leftMargin: 24; rightMargin: 24 }
            reuseItems: true
            cacheBuffer: 0
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            model: page.sheet.untagged
            // Columns at least 110 wide with 10 between them.
            readonly property int columns: Math.max(1, Math.floor((width + 10) / 120))
            cellWidth: width / columns
            cellHeight: 136
            // The header grows and shrinks as the sheet fills; until the user scrolls, the view
            // stays at its top so the header is never cut.
            property bool scrolledByUser: false
            onMovementStarted: scrolledByUser = true
            function toTop() {
                if (!scrolledByUser)
                    positionViewAtBeginning()
            }
            header: Column {
                width: untaggedGrid.width
                // Later: the header's height changes while the view is still making it.
                onHeightChanged: if (!untaggedGrid.scrolledByUser) Qt.callLater(untaggedGrid.toTop)
                spacing: 24
                topPadding: 24
                bottomPadding: 10
                FaceIndexHeader { width: parent.width; sheet: page.sheet }
                PersonGrid {
                    width: parent.width
                    visible: page.sheet.showPersons
                    onPersonOpened: personID => page.personOpened(personID)
                }
                RowLayout {
                    width: parent.width
                    visible: page.sheet.showUntagged
                    Text { text: "Untagged faces"; font: Tokens.typography.bodyEmph; color: Tokens.colors.textPrimary }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "untaggedCount"
                        text: page.sheet.untaggedCount
                        textFormat: Text.PlainText
                        font.family: Tokens.typography.mono.family
                        font.pixelSize: 12
                        color: Tokens.colors.textMuted
                    }
                }
                Text {
                    objectName: "peopleEmptyText"
                    visible: text !== ""
                    text: page.sheet.emptyText
                    textFormat: Text.PlainText
                    font: Tokens.typography.small
                    color: Tokens.colors.textMuted
                }
            }
            // One C++ item per face: the grid makes or rebinds a page of them per frame while
            // it scrolls.
            delegate: UntaggedFaceTileItem {
                width: untaggedGrid.cellWidth
                sheet: page.sheet
                onTagRequested: (faceID, fileID, box) => page.tag(faceID, fileID, box)
            }
        }
    }

    // One naming sheet for the page, outside the grid, so a tile recycled while it is open
    // never takes the sheet along.
    readonly property var assignSheet: assignLoader.item
    function tag(faceID, fileID, box) {
        if (assignLoader.active)
            return
        assignLoader.face = { faceID: faceID, fileID: fileID, box: box }
        // After the click's own handling: the grid may be making delegates just then.
        Qt.callLater(() => { assignLoader.active = true })
    }
    Loader {
        id: assignLoader
        property var face: null
        active: false
        sourceComponent: AssignFaceSheet {
            faceID: assignLoader.face.faceID
            fileID: assignLoader.face.fileID
            box: assignLoader.face.box
            sheet: page.sheet
            onClosed: assignLoader.active = false
        }
        onLoaded: item.open()
    }
}

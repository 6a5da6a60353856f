import QtQuick
import QtQuick.Controls
import Tavik
import Tavik.Core

// The people sheet. The root view hosts this content in a modal popup clamped to the window and sets
// the opening flag back when the popup closes; closeRequested() asks it to close.
//
// A stack: the list of people and untagged faces, with a person's detail pushed over it and an
// explicit Back. The suggestion sheet opens while suggestions are staged, afresh for each person.
Item {
    id: view
    objectName: "peopleView"
    signal closeRequested()
    implicitWidth: 900
    implicitHeight: 640

    readonly property alias sheet: sheetModel
    readonly property alias stack: stack

    PeopleSheetModel {
        id: sheetModel
        app: App
    }

    StackView {
        id: stack
        objectName: "peopleStack"
        anchors.fill: parent
        initialItem: PeopleListPage {
            sheet: sheetModel
            onDoneRequested: view.closeRequested()
            onPersonOpened: personID => stack.push(detailPage, { personID: personID })
        }
    }

    Component {
        id: detailPage
        PersonDetailView {
            onBackRequested: stack.pop()
        }
    }

    // Keyed on the person: suggestions for another person replace an open sheet.
    Loader {
        id: suggestionLoader
        objectName: "suggestionLoader"
        property var key: sheetModel.suggestionsPersonID
        property var shownKey: undefined
        active: false
        // Later, not inside the change that staged the suggestions: that may come while the
        // previous sheet is still being made.
        function follow() {
            if (key === shownKey)
                return
            shownKey = key
            active = false
            active = key !== undefined
        }
        onKeyChanged: Qt.callLater(follow)
        Component.onCompleted: follow()
        sourceComponent: FaceSuggestSheet {
            onClosed: sheetModel.closeSuggestions()
        }
        onLoaded: item.open()
    }
}

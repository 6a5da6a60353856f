import QtQuick
import Tavik
import Tavik.Core

// "Tagged people": one card per person, in columns at least 220 wide.
Column {
    id: section
    signal personOpened(var personID)
    spacing: 10

    Text { text: "Tagged people"; font: Tokens.typography.bodyEmph; color: Tokens.colors.textPrimary }

    Grid {
        id: grid
        objectName: "personGrid"
        width: section.width
        readonly property int count: Math.max(1, Math.floor((width + 10) / 230))
        columns: count
        columnSpacing: 10
        rowSpacing: 10
        Repeater {
            model: App.persons
            delegate: PersonCard {
                required property var personID
                width: (grid.width - (grid.count - 1) * 10) / grid.count
                cardPersonID: personID
                onOpened: section.personOpened(personID)
            }
        }
    }
}

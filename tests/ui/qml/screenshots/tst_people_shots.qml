import QtQuick
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test
import Tavik.PeopleTest

// Screenshots of the people sheet and its views at 1100 x 700 over seeded faces and people.
Item {
    id: top
    width: 1100
    height: 700

    Rectangle { anchors.fill: parent; color: Tokens.colors.background }
    Rectangle {
        anchors { fill: parent; margins: 16 }
        color: Tokens.colors.surface
        radius: 12
        PeopleView { id: view; anchors.fill: parent }
    }

    TestCase {
        name: "PeopleShots"
        when: windowShown

        // Every face picture on screen, the popups' included, has arrived (or failed).
        function picturesSettled(item) {
            if (item.source !== undefined && String(item.source).startsWith("image://face/")
                && item.status !== Image.Ready && item.status !== Image.Error)
                return false
            for (let i = 0; i < item.children.length; ++i)
                if (item.children[i].visible && !picturesSettled(item.children[i]))
                    return false
            return true
        }

        function shoot(name) {
            tryVerify(() => picturesSettled(top.parent))
            waitForRendering(top)
            verify(Harness.saveScreenshot(top, name))
        }

        function seed() {
            const mara = PeopleSeed.person("Mara")
            const tomas = PeopleSeed.person("Tomas")
            const sizes = [[1200, 800], [800, 1200], [900, 900], [1500, 500]]
            for (let i = 0; i < 12; ++i) {
                const s = sizes[i % sizes.length]
                const file = PeopleSeed.photo("p" + i + ".png", s[0], s[1], 0.3, 0.25, 0.2, 0.3)
                const face = PeopleSeed.face(file, 0.3, 0.25, 0.2, 0.3, 0.02 * i)
                if (i < 3)
                    PeopleSeed.tag(face, mara)
                else if (i < 4)
                    PeopleSeed.tag(face, tomas)
            }
            PeopleSeed.reloadPersons()
        }

        function test_people_views() {
            Harness.reset()
            seed()
            view.sheet.startReload()
            tryCompare(view.sheet, "untaggedCount", 8)
            tryCompare(view.sheet, "loading", false)
            shoot("people-sheet")

            const page = view.stack.get(0)
            page.tag(view.sheet.untagged.get(0).faceID, view.sheet.untagged.get(0).fileID,
                     { x: 0.3, y: 0.25, w: 0.2, h: 0.3 })
            tryVerify(() => page.assignSheet !== null && page.assignSheet.opened)
            keyClick("m")
            shoot("people-assign")
            keyClick("a"); keyClick("r"); keyClick("a")
            keyClick(Qt.Key_Return)

            const suggestions = findChild(view, "suggestionLoader")
            tryVerify(() => suggestions.item !== null && suggestions.item.opened)
            mouseClick(findChild(suggestions.item, "selectHigh"))
            shoot("people-suggestions")
            keyClick(Qt.Key_Escape)
            tryVerify(() => suggestions.item === null)

            let card = null
            tryVerify(() => (card = findChild(view, "personCard-Mara")) !== null)
            // Merging into a person with a long name: the title wraps to show it whole.
            const longName = PeopleSeed.person("Tomasz Bartholomew Aleksander Wiśniewski-Hohenzollern the Younger")
            PeopleSeed.reloadPersons()
            tryVerify(() => (card = findChild(view, "personCard-Mara")) !== null)
            findChild(card, "mergeAlert").ask(longName)
            tryVerify(() => findChild(card, "mergeAlert").opened)
            shoot("people-merge-alert")
            findChild(card, "mergeAlert").reject()

            mouseClick(card, 30, card.height / 2)
            tryCompare(view.stack, "depth", 2)
            tryCompare(view.stack, "busy", false)
            const detail = view.stack.currentItem
            tryCompare(detail.detail, "loading", false)
            shoot("people-detail")

            mouseClick(findChild(detail, "renamePerson"))
            let sheet = null
            tryVerify(() => (sheet = findChild(detail, "renamePersonSheet")) !== null && sheet.opened)
            findChild(sheet, "renameName").text = "Tomas"
            sheet.form.submit()
            tryCompare(findChild(sheet, "renameError"), "visible", true)
            shoot("people-rename")
            sheet.close()
        }
    }
}

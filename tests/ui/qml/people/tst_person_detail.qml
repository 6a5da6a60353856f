import QtQuick
import QtQuick.Controls
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test
import Tavik.PeopleTest

// A person's card and detail: opening it, the outline on the face as the photo is drawn,
// untagging, merging with a confirmation, removing at once, renaming with its error text.
Item {
    id: top
    width: 1100
    height: 700

    Loader {
        id: loader
        anchors.fill: parent
        active: false
        sourceComponent: PeopleView {}
    }

    TestCase {
        name: "PersonDetail"
        when: windowShown

        function init() {
            loader.active = false
            Harness.reset()
        }

        function open() {
            loader.active = true
            tryVerify(() => loader.item !== null)
            return loader.item
        }

        // Opens the person's card and returns the detail page.
        function openPerson(view, name) {
            let card = null
            tryVerify(() => (card = findChild(view, "personCard-" + name)) !== null)
            mouseClick(card, 30, card.height / 2)
            tryCompare(view.stack, "depth", 2)
            tryCompare(view.stack, "busy", false)
            return view.stack.currentItem
        }

        function photoTile(page, name) {
            let tile = null
            tryVerify(() => (tile = findChild(page, "personPhoto-" + name)) !== null)
            return tile
        }

        // The red face painted into the photo, found in a screenshot of the tile along the
        // outline's middle row and column, lies just inside the outline.
        function checkOutline(tile) {
            const outline = findChild(tile, "faceOutline")
            tryVerify(() => outline.visible)
            waitForRendering(tile)
            // The whole window, read at the tile's place in it.
            const shot = grabImage(top)
            const at = tile.mapToItem(top, 0, 0)
            const ox = Math.round(at.x), oy = Math.round(at.y)
            const midY = Math.round(outline.y + outline.height / 2)
            const midX = Math.round(outline.x + outline.width / 2)
            const isRed = (x, y) => shot.red(ox + x, oy + y) > 200 && shot.green(ox + x, oy + y) < 80
                                    && shot.blue(ox + x, oy + y) < 80
            let left = -1, right = -1, topRow = -1, bottomRow = -1
            for (let x = 0; x < tile.width; ++x)
                if (isRed(x, midY)) { if (left < 0) left = x; right = x }
            for (let y = 0; y < tile.height; ++y)
                if (isRed(midX, y)) { if (topRow < 0) topRow = y; bottomRow = y }
            verify(left >= 0 && topRow >= 0, "the face is on screen")
            // The 2-point stroke covers the face's edge.
            fuzzyCompare(left, outline.x + 2, 2)
            fuzzyCompare(right, outline.x + outline.width - 3, 2)
            fuzzyCompare(topRow, outline.y + 2, 2)
            fuzzyCompare(bottomRow, outline.y + outline.height - 3, 2)
        }

        function test_outline_sits_on_the_face_of_wide_tall_and_square_photos() {
            const mara = PeopleSeed.person("Mara")
            const photos = [["wide.png", 1200, 400, 0.6, 0.3, 0.1, 0.3],
                            ["tall.png", 400, 1200, 0.2, 0.55, 0.3, 0.1],
                            ["square.png", 600, 600, 0.25, 0.25, 0.2, 0.2]]
            for (const p of photos) {
                const file = PeopleSeed.photo(p[0], p[1], p[2], p[3], p[4], p[5], p[6])
                PeopleSeed.tag(PeopleSeed.face(file, p[3], p[4], p[5], p[6], 0), mara)
            }
            PeopleSeed.reloadPersons()
            const page = openPerson(open(), "Mara")
            compare(findChild(page, "personName").text, "Mara")
            tryCompare(findChild(page, "personPhotoCount"), "text", "3 photos")
            compare(findChild(page, "personFaceCount").text, "· 3 faces")
            for (const p of photos) {
                const tile = photoTile(page, p[0])
                checkOutline(tile)
                // Each face is square in pixels: its outline is whole, not cut by the tile.
                const outline = findChild(tile, "faceOutline")
                fuzzyCompare(outline.width, outline.height, 1.5, p[0])
            }
            mouseClick(findChild(page, "personBack"))
            tryCompare(loader.item.stack, "depth", 1)
        }

        function test_untag_leaves_the_grid_and_the_count_drops() {
            const mara = PeopleSeed.person("Mara")
            const one = PeopleSeed.photo("one.png", 300, 200, 0.1, 0.1, 0.2, 0.3)
            const two = PeopleSeed.photo("two.png", 300, 200, 0.1, 0.1, 0.2, 0.3)
            PeopleSeed.tag(PeopleSeed.face(one, 0.1, 0.1, 0.2, 0.3, 0), mara)
            PeopleSeed.tag(PeopleSeed.face(two, 0.1, 0.1, 0.2, 0.3, 0), mara)
            PeopleSeed.reloadPersons()
            const page = openPerson(open(), "Mara")
            const tile = photoTile(page, "one.png")
            tryVerify(() => tile.face.hasFace)
            mouseClick(tile, 20, 20, Qt.RightButton)
            const untag = findChild(tile, "untagFace")
            tryVerify(() => untag.visible)
            untag.triggered()
            tryCompare(findChild(page, "personPhotoCount"), "text", "1 photo")
            compare(findChild(page, "personFaceCount").text, "· 1 face")
            verify(findChild(page, "personPhoto-one.png") === null)
        }

        function test_rename_shows_the_stores_error_then_saves() {
            PeopleSeed.person("Mara")
            PeopleSeed.person("Tomas")
            PeopleSeed.reloadPersons()
            const page = openPerson(open(), "Mara")
            mouseClick(findChild(page, "renamePerson"))
            let sheet = null
            tryVerify(() => (sheet = findChild(page, "renamePersonSheet")) !== null && sheet.opened)
            const field = findChild(sheet, "renameName")
            const save = findChild(sheet, "renameSave")
            compare(field.text, "Mara")
            tryVerify(() => field.activeFocus)
            verify(!save.enabled)
            field.selectAll()
            for (const ch of "tomas")
                keyClick(ch)
            verify(save.enabled)
            keyClick(Qt.Key_Return)
            tryCompare(findChild(sheet, "renameError"), "text", "A person named \"tomas\" already exists. Merge instead?")
            verify(sheet.opened)
            field.selectAll()
            keyClick(Qt.Key_Backspace)
            keyClick(Qt.Key_Return)
            compare(findChild(sheet, "renameError").text, "Name can't be empty.")
            for (const ch of "Mara K")
                keyClick(ch)
            mouseClick(save)
            tryVerify(() => findChild(page, "renamePersonSheet") === null)
            tryCompare(findChild(page, "personName"), "text", "Mara K")
        }

        function test_a_long_merge_title_wraps_whole() {
            const name = "Tomasz Bartholomew Aleksander Wiśniewski-Hohenzollern of Sigmaringen the Younger"
            const mara = PeopleSeed.person("Mara")
            const target = PeopleSeed.person(name)
            const file = PeopleSeed.photo("one.png", 300, 200, 0.1, 0.1, 0.2, 0.3)
            PeopleSeed.tag(PeopleSeed.face(file, 0.1, 0.1, 0.2, 0.3, 0), mara)
            PeopleSeed.tag(PeopleSeed.face(file, 0.5, 0.1, 0.2, 0.3, 0.9), target)
            PeopleSeed.reloadPersons()
            const view = open()
            let card = null
            tryVerify(() => (card = findChild(view, "personCard-Mara")) !== null)
            const alert = findChild(card, "mergeAlert")
            alert.ask(target)
            tryVerify(() => alert.opened)
            const title = findChild(alert, "mergeTitle")
            compare(title.text, "Merge Mara into " + name + "?")
            verify(!title.truncated)
            verify(title.lineCount > 1)
            // Every line lies inside the alert, above its message.
            verify(title.contentWidth <= alert.width)
            const message = findChild(alert, "mergeMessage")
            verify(title.mapToItem(null, 0, title.height).y <= message.mapToItem(null, 0, 0).y)
            alert.reject()
            tryVerify(() => !alert.opened)
        }

        // The card's menu holds "Merge into…" as a submenu of the other people; alone, the
        // person's menu says there is nobody to merge into.
        function test_merge_into_is_a_submenu_of_the_card_menu() {
            const mara = PeopleSeed.person("Mara")
            const file = PeopleSeed.photo("one.png", 300, 200, 0.1, 0.1, 0.2, 0.3)
            PeopleSeed.tag(PeopleSeed.face(file, 0.1, 0.1, 0.2, 0.3, 0), mara)
            PeopleSeed.reloadPersons()
            const view = open()
            let card = null
            tryVerify(() => (card = findChild(view, "personCard-Mara")) !== null)
            const menu = findChild(card, "personMenu")
            const submenu = findChild(card, "mergeMenu")
            mouseClick(findChild(card, "personMenuButton"))
            tryVerify(() => menu.opened)
            // The submenu's entry is the first item; hidden while nobody else exists.
            const entry = menu.itemAt(0)
            compare(entry.subMenu, submenu)
            verify(!entry.visible)
            verify(menu.itemAt(1).visible && !menu.itemAt(1).enabled)
            compare(menu.itemAt(1).text, "No other people to merge into")
            menu.close()
            tryVerify(() => !menu.visible)

            const tomas = PeopleSeed.person("Tomas")
            PeopleSeed.tag(PeopleSeed.face(file, 0.5, 0.1, 0.2, 0.3, 0.9), tomas)
            PeopleSeed.reloadPersons()
            tryCompare(App.persons, "count", 2)
            tryVerify(() => findChild(view, "personCard-Tomas") !== null)
            card = findChild(view, "personCard-Mara")
            waitForRendering(view)
            const menu2 = findChild(card, "personMenu")
            mouseClick(findChild(card, "personMenuButton"))
            tryVerify(() => menu2.opened)
            const entry2 = menu2.itemAt(0)
            tryVerify(() => entry2.visible)
            compare(entry2.text, "Merge into…")
            verify(!menu2.itemAt(1).visible)
            // The keys reach it: Down marks the entry, Right opens the submenu beside it.
            keyClick(Qt.Key_Down)
            tryCompare(menu2, "currentIndex", 0)
            keyClick(Qt.Key_Right)
            const submenu2 = findChild(card, "mergeMenu")
            tryVerify(() => submenu2.opened)
            // The menu stays open beside its submenu, which names the other person.
            verify(menu2.opened)
            compare(submenu2.count, 1)
            compare(submenu2.itemAt(0).text, "Tomas")
            mouseClick(submenu2.itemAt(0))
            const alert = findChild(card, "mergeAlert")
            tryVerify(() => alert.opened)
            compare(alert.title, "Merge Mara into Tomas?")
            alert.reject()
            tryVerify(() => !alert.opened)
        }

        function test_merge_asks_first_and_remove_acts_at_once() {
            const mara = PeopleSeed.person("Mara")
            const tomas = PeopleSeed.person("Tomas")
            const file = PeopleSeed.photo("one.png", 300, 200, 0.1, 0.1, 0.2, 0.3)
            PeopleSeed.tag(PeopleSeed.face(file, 0.1, 0.1, 0.2, 0.3, 0), mara)
            PeopleSeed.tag(PeopleSeed.face(file, 0.5, 0.1, 0.2, 0.3, 0.9), tomas)
            PeopleSeed.tag(PeopleSeed.face(file, 0.7, 0.1, 0.2, 0.3, 0.9), tomas)
            PeopleSeed.reloadPersons()
            const view = open()
            let card = null
            tryVerify(() => (card = findChild(view, "personCard-Mara")) !== null)
            const alert = findChild(card, "mergeAlert")
            alert.ask(tomas)
            tryVerify(() => alert.opened)
            compare(alert.title, "Merge Mara into Tomas?")
            compare(findChild(alert, "mergeMessage").text,
                    "1 face will be reassigned to Tomas and Mara will be removed. This can't be undone.")
            alert.reject()
            tryVerify(() => !alert.opened)
            compare(App.persons.count, 2)
            alert.ask(tomas)
            tryVerify(() => alert.opened)
            mouseClick(findChild(alert, "confirmMerge"))
            tryCompare(App.persons, "count", 1)
            tryCompare(App.persons.get(0), "faceCount", 3)

            const page = openPerson(view, "Tomas")
            // The header's pills draw the symbols they name; removal is drawn in coral.
            for (const [button, symbol] of [["personBack", "chevron.backward"], ["renamePerson", "pencil"],
                                            ["removePersonButton", "trash"]]) {
                const icon = findChild(findChild(page, button), "pillIcon")
                verify(icon.visible && icon.text !== "", button)
                compare(icon.name, symbol)
            }
            compare(String(findChild(page, "removePersonButton").ink), String(Tokens.colors.coral))
            mouseClick(findChild(page, "removePersonButton"))
            tryCompare(view.stack, "depth", 1)
            tryCompare(App.persons, "count", 0)
        }
    }
}

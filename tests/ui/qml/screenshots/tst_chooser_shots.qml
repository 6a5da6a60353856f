import QtQuick
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test

// Our own folder dialog at 1100 x 700: a folder of photos with sub-folders, nothing
// selected; then a destination request naming a new folder.
Item {
    id: top
    width: 1100
    height: 700

    Rectangle { anchors.fill: parent; color: Tokens.colors.background }

    property FolderChooserDialog dialog: null
    Component { id: dialogComponent; FolderChooserDialog {} }
    Connections {
        target: FolderChooser
        function onRequested() {
            top.dialog = dialogComponent.createObject(top, { startFolder: Harness.root + "/Photos" })
            top.dialog.open()
        }
    }

    TestCase {
        name: "ChooserShots"
        when: windowShown

        function shoot(name) {
            waitForRendering(top)
            verify(Harness.saveScreenshot(top, name))
        }

        function test_chooser() {
            Harness.reset()
            for (const sub of ["2019 Summer", "Camera", "Scans", "Scans/Album 1"])
                Harness.makeFolder("Photos/" + sub)
            for (const file of ["IMG_0001.jpg", "IMG_0002.jpg", "letter.pdf", "scan_0001.tif", "scan_0001_a.tif"])
                Harness.makeFile("Photos/" + file)
            Harness.answerChooserByDialog()
            FolderChooser.choose("Ingest", false, function () {})
            tryVerify(() => top.dialog !== null && top.dialog.opened)
            shoot("folder-chooser")
            top.dialog.close()
            tryVerify(() => !top.dialog.visible)

            FolderChooser.choose("Use as destination", true, function () {})
            tryVerify(() => top.dialog.opened)
            top.dialog.browser.startNewFolder()
            shoot("folder-chooser-new-folder")
            top.dialog.close()
            Harness.answerChooser("")
        }
    }
}

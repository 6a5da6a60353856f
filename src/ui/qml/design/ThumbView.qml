import QtQuick
import QtQuick.Controls
import Tavik

// One file's cached thumbnail at a long side of `size` pixels, scaled to fill the frame
// (the container clips), from the "thumb" image provider, which decodes and, when the cache
// file is missing, makes it off the GUI thread. Until a picture is loaded it shows a
// surfaceHigh placeholder, with a small spinner once the load has taken a moment; once the
// provider has failed for the current file and size (a file that cannot be decoded), the
// placeholder shows a "cannot be shown" mark instead of the spinner.
//
// Grids make a row of these in one frame while they scroll, and a cached thumbnail arrives
// within a frame or two, so the spinner and the mark are made only when they are to be
// seen: a spinner control in every cell cost more than the rest of the cell together.
//
// Two images take turns: a new size loads into the hidden one while the shown one stays,
// so the picture gets sharper without flashing. A different file drops the shown picture
// at once, so a recycled delegate never shows the previous file.
Item {
    id: view

    // A LibraryItem (its `id` is read), or set `fileId` directly.
    property var item: null
    property var fileId: item ? item.id : null
    property int size: 256

    readonly property string source: fileId === null || fileId === undefined || size <= 0
                                     ? "" : "image://thumb/" + fileId + "/" + size
    readonly property bool loaded: shown >= 0
    // The pixel size of the picture on screen (0 x 0 until one is loaded), for frames that
    // fit the picture instead of filling with it.
    readonly property size pictureSize: shown === 0 ? Qt.size(first.implicitWidth, first.implicitHeight)
                                      : shown === 1 ? Qt.size(second.implicitWidth, second.implicitHeight)
                                      : Qt.size(0, 0)

    property int shown: -1 // 0 or 1: the image on screen; -1: the placeholder
    property var shownFileId: null
    property string failedSource: ""
    readonly property bool failed: view.shown < 0 && view.source !== "" && view.failedSource === view.source

    // The placeholder has shown for long enough that the spinner is worth showing.
    property bool waitedLong: false

    function load() {
        if (view.fileId !== view.shownFileId)
            view.shown = -1
        const next = view.shown === 0 ? second : first
        next.source = view.source
        view.waitedLong = false
        if (view.shown < 0 && view.source !== "")
            spinnerDelay.restart()
        else
            spinnerDelay.stop()
    }

    function settle(image, index) {
        if (image.status === Image.Error && String(image.source) === view.source)
            view.failedSource = view.source
        if (image.status === Image.Ready && String(image.source) === view.source && view.source !== "") {
            view.shown = index
            view.shownFileId = view.fileId
            spinnerDelay.stop()
        }
    }

    onSourceChanged: load()
    Component.onCompleted: load()

    Timer {
        id: spinnerDelay
        interval: 300
        onTriggered: view.waitedLong = true
    }

    Rectangle {
        objectName: "thumbPlaceholder"
        anchors.fill: parent
        visible: view.shown < 0
        color: Tokens.colors.surfaceHigh

        Loader {
            anchors.centerIn: parent
            active: view.failed
            sourceComponent: Column {
                objectName: "thumbCannotShow"
                spacing: 4
                Accessible.name: "Cannot be shown"
                SymbolIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "xmark.circle"
                    size: Math.max(12, Math.min(28, view.width / 6))
                    color: Tokens.colors.textMuted
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: view.width >= 120
                    text: "Cannot be shown"
                    font: Tokens.typography.small
                    color: Tokens.colors.textMuted
                }
            }
        }
        Loader {
            anchors.centerIn: parent
            active: view.waitedLong && view.shown < 0 && !view.failed
            sourceComponent: BusyIndicator {
                objectName: "thumbSpinner"
                width: 20
                height: 20
                running: true
                // Styles draw the spinner in the palette's text (Fusion) or dark (Basic) colour.
                palette.text: Tokens.colors.textMuted
                palette.dark: Tokens.colors.textMuted
            }
        }
    }
    Image {
        id: first
        objectName: "thumbImageA"
        anchors.fill: parent
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        visible: view.shown === 0
        onStatusChanged: view.settle(first, 0)
    }
    Image {
        id: second
        objectName: "thumbImageB"
        anchors.fill: parent
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        visible: view.shown === 1
        onStatusChanged: view.settle(second, 1)
    }
}

import QtQuick
import Tavik

// A photo or the part of it around a face, from the "face" image provider, which decodes the
// photo's own file off the GUI thread at the size the crop needs. A surfaceHigh rectangle is
// the placeholder and the background; the picture fills the frame (the caller clips).
Rectangle {
    id: thumb
    property var fileID: undefined
    // An object with x, y, w, h (normalised), or undefined for the whole photo.
    property var box: undefined
    property real size: 100
    // Where the picture is drawn in the frame, when not centred (the caller's placement
    // around a face); an empty rectangle fills the frame centred.
    property rect placement: Qt.rect(0, 0, 0, 0)
    readonly property alias picture: image

    color: Tokens.colors.surfaceHigh

    Image {
        id: image
        readonly property bool placed: thumb.placement.width > 0 && thumb.placement.height > 0
        x: image.placed ? thumb.placement.x : 0
        y: image.placed ? thumb.placement.y : 0
        width: image.placed ? thumb.placement.width : thumb.width
        height: image.placed ? thumb.placement.height : thumb.height
        asynchronous: true
        cache: false
        fillMode: image.placed ? Image.Stretch : Image.PreserveAspectCrop
        source: thumb.fileID === undefined || thumb.fileID === null ? ""
              : "image://face/" + thumb.fileID + "/"
                + (thumb.box ? [thumb.box.x, thumb.box.y, thumb.box.w, thumb.box.h].join(",") : "all")
                + "/" + thumb.size
    }
}

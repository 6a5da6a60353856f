import QtQuick
import Tavik
import Tavik.Core

// A photo or the part of it around a face, from the "face" image provider, which decodes the
// photo's own file off the GUI thread at the size the crop needs. A surfaceHigh rectangle is
// the placeholder and the background; the picture fills the frame with the same rounded
// corners (a clip is square).
//
// The people sheet makes a page of these per frame while it scrolls, so the picture is one
// C++ item (FacePicture) that puts the provider's address together itself, and the
// properties are aliases of its own: no script runs per face.
Rectangle {
    id: thumb
    property alias fileID: image.fileID
    // An object with x, y, w, h (normalised), or undefined for the whole photo.
    property alias box: image.box
    property alias size: image.size
    // Where the picture is drawn in the frame, when not centred (the caller's placement
    // around a face); an empty rectangle fills the frame centred.
    property alias placement: image.placement
    // Its `status` and implicit size are those an Image would have.
    readonly property alias picture: image

    color: Tokens.colors.surfaceHigh

    FacePicture {
        id: image
        anchors.fill: parent
        radius: thumb.radius
    }
}

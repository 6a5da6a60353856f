import QtQuick
import Tavik

// A file's large thumbnail fitted into this item, centred, with its aspect kept: the
// thumbnail view fills its frame, so the frame takes the picture's proportions once the
// picture is known (the whole item while its placeholder shows).
Item {
    id: fit
    property var fileId: null
    property int size: 1600

    readonly property size picture: thumb.pictureSize
    readonly property real fitScale: picture.width > 0 && picture.height > 0
                                  ? Math.min(width / picture.width, height / picture.height) : 0

    ThumbView {
        id: thumb
        objectName: "reviewPicture"
        anchors.centerIn: parent
        width: fit.fitScale > 0 ? Math.round(fit.picture.width * fit.fitScale) : fit.width
        height: fit.fitScale > 0 ? Math.round(fit.picture.height * fit.fitScale) : fit.height
        fileId: fit.fileId
        size: fit.size
    }
}

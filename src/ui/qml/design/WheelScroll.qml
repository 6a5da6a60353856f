import QtQuick
import Tavik.Core

// Wheel scrolling for a list: a mouse wheel notch moves the platform's wheel step in a
// short glide that slows to a stop, a touchpad moves with the fingers, and nothing keeps
// moving once the wheel stops (the list's own wheel flick runs on for a second).
WheelHandler {
    id: wheel
    required property Flickable flickable
    readonly property bool gliding: wheel.glide.running
    // WheelHandler holds no children: the glide is a property of its own.
    readonly property NumberAnimation glide: NumberAnimation {
        target: wheel.flickable
        property: "contentY"
        duration: 150
        easing.type: Easing.OutCubic
    }

    target: null
    acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
    orientation: Qt.Vertical

    onWheel: event => {
        const list = wheel.flickable
        const top = list.originY - list.topMargin
        const bottom = Math.max(top, list.originY + list.contentHeight + list.bottomMargin - list.height)
        const from = wheel.glide.running ? wheel.glide.to : list.contentY
        const to = Math.max(top, Math.min(bottom, from - Design.wheelStep(event.angleDelta, event.pixelDelta)))
        wheel.glide.stop()
        if (event.pixelDelta.y !== 0) {
            list.contentY = to
        } else {
            wheel.glide.from = list.contentY
            wheel.glide.to = to
            wheel.glide.start()
        }
        event.accepted = true
    }
}

import QtQuick
import QtQuick.Controls
import Tavik
import Tavik.Core

// The bright pill for the one primary action of a screen: a black label on an accent
// capsule with an accent glow. Disabled, it turns to a glowless surfaceHigh capsule and,
// being a Button, ignores clicks.
Button {
    id: pill

    readonly property int pressDuration: 120
    readonly property real glowOpacity: !pill.enabled ? 0 : (pill.down ? 0.25 : 0.55)

    font: Design.textFont(13, Font.DemiBold)
    leftPadding: 22
    rightPadding: 22
    topPadding: 11
    bottomPadding: 11
    hoverEnabled: false
    opacity: pill.down ? 0.85 : 1
    scale: pill.down ? 0.98 : 1
    Accessible.name: pill.text

    FocusRing {}
    // Return presses the focused pill as Space does, once per press (no key repeat), and
    // goes no further: no default action of the screen runs beside it.
    Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) pill.clicked() }
    Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) pill.clicked() }

    // The press animates with the standard ease-out curve.
    Behavior on opacity {
        NumberAnimation { duration: pill.pressDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }
    Behavior on scale {
        NumberAnimation { duration: pill.pressDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }

    contentItem: PillLabel {
        text: pill.text
        font: pill.font
        iconName: pill.icon.name
        color: "black"
    }

    background: Item {
        implicitWidth: 44
        implicitHeight: 36

        // The glow needs room beyond the capsule: three standard deviations of its blur.
        SmoothRect {
            objectName: "neonPillGlow"
            anchors.fill: parent
            anchors.margins: -inset
            inset: 22
            radius: -1
            glowColor: Tokens.colors.accent
            glowRadius: 14
            opacity: pill.glowOpacity
            Behavior on opacity {
                NumberAnimation { duration: pill.pressDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
            }
        }
        SmoothRect {
            anchors.fill: parent
            radius: -1
            color: pill.enabled ? Tokens.colors.accent : Tokens.colors.surfaceHigh
        }
    }
}

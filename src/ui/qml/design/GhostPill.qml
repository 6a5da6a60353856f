import QtQuick
import QtQuick.Controls
import Tavik
import Tavik.Core

// The quiet pill for every action but a screen's primary one: primary text on a surface
// capsule with a 1-point border. It has no disabled look of its own. `ink` colours the
// label and its symbol (coral for a destructive action).
Button {
    id: pill
    property color ink: Tokens.colors.textPrimary

    font: Design.textFont(12, Font.Medium)
    leftPadding: 18
    rightPadding: 18
    topPadding: 9
    bottomPadding: 9
    hoverEnabled: false
    opacity: pill.down ? 0.7 : 1
    Accessible.name: pill.text

    FocusRing {}
    // Return presses the focused pill as Space does, once per press (no key repeat), and
    // goes no further: no default action of the screen runs beside it.
    Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) pill.clicked() }
    Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) pill.clicked() }

    contentItem: PillLabel {
        text: pill.text
        font: pill.font
        iconName: pill.icon.name
        color: pill.ink
    }

    background: SmoothRect {
        implicitWidth: 36
        implicitHeight: 30
        radius: -1
        color: Tokens.colors.surface
        borderColor: Tokens.colors.border
        borderWidth: 1
    }
}

import QtQuick
import QtQuick.Controls
import Tavik
import Tavik.Core

// One step of the timeline bar: its mark and upper-cased label on a capsule coloured by
// its tone ("current", "done" or "idle"). Tapping it opens the step.
AbstractButton {
    id: pill
    property int step
    property string label
    property string mark
    property string tone

    readonly property color ink: tone === "current" ? "black"
                                 : tone === "done" ? Tokens.colors.mint : Tokens.colors.textMuted

    readonly property font labelFont: {
        const f = Design.textFont(12, Font.DemiBold)
        f.letterSpacing = 0.6
        return f
    }

    objectName: "stepPill" + step
    Accessible.name: label

    FocusRing {}
    // Return presses the focused pill as Space does, once per press (no key repeat), and
    // goes no further: no default action of the screen runs beside it.
    Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) pill.clicked() }
    Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) pill.clicked() }
    leftPadding: 18
    rightPadding: 18
    topPadding: 9
    bottomPadding: 9

    contentItem: Item {
        implicitWidth: content.implicitWidth
        implicitHeight: content.implicitHeight
        Row {
            id: content
            anchors.centerIn: parent
            spacing: 6
            SymbolIcon {
                visible: pill.mark.length > 0
                name: pill.mark
                size: 11
                font.bold: true
                color: pill.ink
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: pill.label
                textFormat: Text.PlainText
                font: pill.labelFont
                color: pill.ink
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    background: Item {
        SmoothRect {
            objectName: "stepPillGlow"
            visible: pill.tone === "current"
            anchors.fill: parent
            anchors.margins: -inset
            inset: 22
            radius: -1
            glowColor: Tokens.colors.accent
            glowRadius: 14
            opacity: 0.55
        }
        SmoothRect {
            anchors.fill: parent
            radius: -1
            color: pill.tone === "current" ? Tokens.colors.accent : "transparent"
            borderWidth: pill.tone === "current" ? 0 : 1
            borderColor: pill.tone === "done" ? Qt.rgba(Tokens.colors.mint.r, Tokens.colors.mint.g,
                                                         Tokens.colors.mint.b, 0.45)
                                              : Tokens.colors.border
        }
    }
}

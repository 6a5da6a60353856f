import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// One action card: icon, title, the badge on the recommended one, the subtitle and the
// estimate with the model. The whole card is the button; disabled it fades to 45 %.
AbstractButton {
    id: button
    required property var card

    objectName: "hubCard" + card.kind
    enabled: card.enabled
    opacity: enabled ? 1 : 0.45
    hoverEnabled: false
    padding: 16
    Accessible.name: card.title

    FocusRing { controlRadius: 8 }
    // Return presses the focused card as Space does, once per press (no key repeat), and
    // goes no further: no default action of the screen runs beside it.
    Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) button.clicked() }
    Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) button.clicked() }

    background: SmoothRect {
        radius: 8
        color: Tokens.colors.surface
        borderColor: button.card.recommended ? Tokens.colors.accent : Tokens.colors.border
        borderWidth: button.card.recommended ? 1.5 : 1
    }

    contentItem: ColumnLayout {
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            SymbolIcon {
                name: button.card.icon
                size: 18
                color: button.card.recommended ? Tokens.colors.accent : Tokens.colors.textPrimary
            }
            Text {
                text: button.card.title
                textFormat: Text.PlainText
                font: Tokens.typography.bodyEmph
                color: Tokens.colors.textPrimary
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                objectName: "recommendedBadge"
                visible: button.card.recommended
                implicitWidth: badge.implicitWidth + 14
                implicitHeight: badge.implicitHeight + 6
                radius: height / 2
                color: Qt.rgba(Tokens.colors.accent.r, Tokens.colors.accent.g, Tokens.colors.accent.b, 0.18)
                Text {
                    id: badge
                    anchors.centerIn: parent
                    text: "RECOMMENDED"
                    font.family: Design.textFamily
                    font.pixelSize: 9
                    font.weight: Font.ExtraBold
                    font.letterSpacing: 1.5
                    color: Tokens.colors.accent
                }
            }
        }
        Text {
            Layout.fillWidth: true
            text: button.card.subtitle
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: Tokens.typography.small
            color: Tokens.colors.textMuted
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                text: button.card.eta
                textFormat: Text.PlainText
                font: Tokens.typography.mono
                color: Tokens.colors.textMuted
            }
            Text {
                visible: button.card.modelLabel !== ""
                text: "·"
                font: Tokens.typography.mono
                color: Tokens.colors.textMuted
            }
            Text {
                objectName: "cardModelLabel"
                Layout.fillWidth: true
                visible: button.card.modelLabel !== ""
                text: button.card.modelLabel
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font: Tokens.typography.mono
                color: Tokens.colors.textMuted
            }
        }
    }
}

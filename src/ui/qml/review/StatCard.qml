import QtQuick
import QtQuick.Layouts
import Tavik
import Tavik.Core

// One count of the apply preview: an upper-case label over the value in its tone.
Item {
    id: card
    property string label
    property int value
    // "primary", "accent", "amber" or "coral".
    property string tone: "primary"

    implicitWidth: column.implicitWidth + 24
    implicitHeight: column.implicitHeight + 24

    SmoothRect {
        anchors.fill: parent
        radius: 8
        color: Tokens.colors.background
    }
    ColumnLayout {
        id: column
        anchors.centerIn: parent
        spacing: 4
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: card.label
            textFormat: Text.PlainText
            font: Design.textFont(9, Font.Bold)
            color: Tokens.colors.textMuted
        }
        Text {
            objectName: "statValue"
            Layout.alignment: Qt.AlignHCenter
            text: card.value
            textFormat: Text.PlainText
            font: Tokens.typography.display
            color: card.tone === "accent" ? Tokens.colors.accent
                 : card.tone === "amber" ? Tokens.colors.amber
                 : card.tone === "coral" ? Tokens.colors.coral
                 : Tokens.colors.textPrimary
        }
    }
}

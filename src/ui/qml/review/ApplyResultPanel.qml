import QtQuick
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The last run's counts on a dark panel.
Item {
    id: panel
    property string title
    property string line

    implicitHeight: column.implicitHeight + 24

    SmoothRect {
        anchors.fill: parent
        radius: 8
        color: Tokens.colors.background
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 4
        Text {
            text: panel.title
            textFormat: Text.PlainText
            font: Design.textFont(11, Font.Bold)
            color: Tokens.colors.textMuted
        }
        Text {
            objectName: "applyResultLine"
            Layout.fillWidth: true
            text: panel.line
            textFormat: Text.PlainText
            font: Tokens.typography.mono
            color: Tokens.colors.textPrimary
            wrapMode: Text.Wrap
        }
    }
}

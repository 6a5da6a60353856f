import QtQuick
import QtQuick.Layouts
import Tavik
import Tavik.Core

// One set of identical files: how many copies and the hash's start, then each copy's path
// and size, the recommended keeper starred.
Item {
    id: card
    property string header
    property string shortHash
    property var members: []

    objectName: "dupeGroupCard"
    implicitHeight: column.implicitHeight + 24

    SmoothRect {
        anchors.fill: parent
        radius: 8
        color: Tokens.colors.surface
    }
    Column {
        id: column
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 6
        RowLayout {
            width: parent.width
            Text {
                text: card.header
                textFormat: Text.PlainText
                font: Tokens.typography.bodyEmph
                color: Tokens.colors.textPrimary
            }
            Item { Layout.fillWidth: true }
            Text {
                text: card.shortHash
                textFormat: Text.PlainText
                font: Tokens.typography.mono
                color: Tokens.colors.textMuted
            }
        }
        Repeater {
            model: card.members
            RowLayout {
                required property var modelData
                width: column.width
                spacing: 8
                SymbolIcon {
                    objectName: modelData.keeper ? "keeperMark" : "copyMark"
                    name: modelData.keeper ? "star.fill" : "circle.dotted"
                    size: 12
                    color: modelData.keeper ? Tokens.colors.mint : Tokens.colors.textMuted
                }
                Text {
                    Layout.fillWidth: true
                    text: modelData.pathText
                    textFormat: Text.PlainText
                    font: Tokens.typography.mono
                    color: Tokens.colors.textPrimary
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
                Text {
                    text: modelData.sizeText
                    textFormat: Text.PlainText
                    font: Tokens.typography.small
                    color: Tokens.colors.textMuted
                }
            }
        }
    }
}

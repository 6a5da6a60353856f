import QtQuick
import Tavik
import Tavik.Core

// A small badge over a list saying where its view is ("Sets 41–60 of 100,000"). Hidden
// while there is nothing to say.
Item {
    id: badge
    property alias text: label.text

    visible: label.text.length > 0
    implicitWidth: label.implicitWidth + 20
    implicitHeight: label.implicitHeight + 8
    width: implicitWidth
    height: implicitHeight

    SmoothRect {
        anchors.fill: parent
        radius: height / 2
        color: Tokens.colors.surface
    }
    Text {
        id: label
        anchors.centerIn: parent
        textFormat: Text.PlainText
        font: Tokens.typography.small
        color: Tokens.colors.textMuted
    }
}

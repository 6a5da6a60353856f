import QtQuick
import Tavik

// The highlight while a folder is dragged over the window. It never takes input.
Item {
    id: highlight
    objectName: "dropHighlight"
    property bool shown: false
    property string label

    enabled: false
    opacity: shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }

    Rectangle {
        anchors.fill: parent
        color: Tokens.colors.accent
        opacity: 0.1
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: 8
        radius: 16
        color: "transparent"
        border.width: 3
        border.color: Tokens.colors.accent
    }
    Row {
        anchors.centerIn: parent
        spacing: 8
        SymbolIcon {
            objectName: "dropHighlightIcon"
            anchors.verticalCenter: parent.verticalCenter
            name: "tray.and.arrow.down"
            size: 20
            color: Tokens.colors.accent
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: highlight.label
            textFormat: Text.PlainText
            color: Tokens.colors.accent
            font.pixelSize: 17
            font.weight: Font.DemiBold
        }
    }
}

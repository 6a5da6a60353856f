import QtQuick
import Tavik

// The label of a pill button: the symbol its button names (`icon.name`, a design symbol
// name) and the title, centred together; the title is elided when the pill is too narrow.
Item {
    id: label
    property string text
    property font font
    property string iconName
    property color color
    readonly property real gap: 6

    implicitWidth: (icon.visible ? icon.implicitWidth + label.gap : 0) + title.implicitWidth
    implicitHeight: Math.max(icon.visible ? icon.implicitHeight : 0, title.implicitHeight)

    Row {
        anchors.centerIn: parent
        spacing: label.gap
        SymbolIcon {
            id: icon
            objectName: "pillIcon"
            anchors.verticalCenter: parent.verticalCenter
            visible: label.iconName !== ""
            name: label.iconName
            size: label.font.pixelSize + 2
            color: label.color
        }
        Text {
            id: title
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, label.width - (icon.visible ? icon.implicitWidth + label.gap : 0))
            text: label.text
            textFormat: Text.PlainText
            font: label.font
            color: label.color
            elide: Text.ElideRight
        }
    }
}

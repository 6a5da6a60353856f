import QtQuick
import QtQuick.Controls
import Tavik.Core

// A menu item that shows its action's shortcut at the right edge, as desktop menus do;
// the style's own item shows the title alone.
MenuItem {
    id: item
    readonly property string shortcutText: action ? CommandBus.shortcutText(action.shortcut) : ""
    readonly property color ink: item.down || item.highlighted ? item.palette.highlightedText : item.palette.text

    contentItem: Item {
        implicitWidth: title.implicitWidth + (keys.text ? 32 + keys.implicitWidth : 0)
        implicitHeight: Math.max(title.implicitHeight, keys.implicitHeight)

        Text {
            id: title
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            textFormat: Text.PlainText
            font: item.font
            color: item.ink
        }
        Text {
            id: keys
            objectName: "shortcutLabel"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: item.shortcutText
            textFormat: Text.PlainText
            font: item.font
            color: item.ink
            opacity: item.enabled ? 0.65 : 0.4
        }
    }
}

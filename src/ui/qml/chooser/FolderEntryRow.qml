import QtQuick
import Tavik
import Tavik.Core

// One entry of the folder list: a folder's icon and name, or a file's name, dimmed.
Rectangle {
    id: entry
    required property int index
    required property string name
    required property bool isFolder
    property bool selected: false
    signal clicked()
    signal doubleClicked()

    height: 30
    radius: 6
    color: selected ? Tokens.colors.surfaceHigh : "transparent"
    border.color: selected ? Tokens.colors.accent : "transparent"

    Row {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 8
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            name: "folder.fill"
            size: 16
            color: Tokens.colors.accent
            opacity: entry.isFolder ? 1 : 0
        }
        Text {
            objectName: "folderEntryName"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 26
            text: entry.name
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            font: Tokens.typography.body
            color: entry.isFolder ? Tokens.colors.textPrimary : Tokens.colors.textMuted
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: entry.isFolder
        onClicked: entry.clicked()
        onDoubleClicked: entry.doubleClicked()
    }
}

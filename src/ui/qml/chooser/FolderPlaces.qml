import QtQuick
import QtQuick.Controls
import Tavik
import Tavik.Core

// The places beside the list; a click shows that place.
ListView {
    id: places
    required property FolderBrowser browser
    objectName: "folderChooserPlaces"
    clip: true
    spacing: 2
    model: browser.places
    boundsBehavior: Flickable.StopAtBounds

    delegate: Rectangle {
        required property var modelData
        width: ListView.view.width
        height: 30
        radius: 6
        color: modelData.path === places.browser.folder ? Tokens.colors.surfaceHigh : "transparent"

        Row {
            anchors.fill: parent
            anchors.leftMargin: 8
            spacing: 8
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "folder"
                size: 16
                color: Tokens.colors.textMuted
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 32
                text: modelData.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: Tokens.typography.body
                color: Tokens.colors.textPrimary
            }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: places.browser.goTo(modelData.path)
        }
    }
}

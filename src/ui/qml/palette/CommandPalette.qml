import QtQuick
import QtQuick.Controls
import Tavik
import Tavik.Core

// The command palette: a search field over the eight actions; a click runs one and the
// palette closes. Return and the arrow keys do nothing. The root view hosts this content
// in a modal popup and sets the opening flag back when the popup closes.
Rectangle {
    id: palette
    objectName: "commandPalette"
    signal closeRequested()
    readonly property alias presenter: palettePresenter

    implicitWidth: 560
    implicitHeight: 360
    color: Tokens.colors.surface
    radius: 12
    clip: true

    CommandPalettePresenter {
        id: palettePresenter
        app: App
        onCloseRequested: palette.closeRequested()
    }

    Row {
        id: search
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 8
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "command"
            color: Tokens.colors.textMuted
        }
        TextField {
            id: field
            objectName: "paletteSearch"
            width: parent.width - 32
            placeholderText: "Type a command…"
            placeholderTextColor: Tokens.colors.textMuted
            font: Tokens.typography.body
            color: Tokens.colors.textPrimary
            background: null
            focus: true
            onTextChanged: palettePresenter.query = text
            Component.onCompleted: forceActiveFocus()
        }
    }

    Rectangle {
        id: divider
        anchors.top: search.bottom
        anchors.topMargin: 16
        width: parent.width
        height: 1
        color: Tokens.colors.border
    }

    ListView {
        id: rows
        objectName: "paletteRows"
        anchors.top: divider.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        model: palettePresenter.rows
        // Shown only when the rows do not all fit.
        ScrollBar.vertical: ScrollBar {
            objectName: "paletteScrollBar"
            policy: rows.contentHeight > rows.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        delegate: ItemDelegate {
            required property var modelData
            objectName: "paletteRow" + modelData.action
            width: rows.width
            leftPadding: 16
            rightPadding: 16
            topPadding: 8
            bottomPadding: 8
            focusPolicy: Qt.NoFocus
            Accessible.name: modelData.label
            background: Rectangle {
                color: parent.hovered ? Tokens.colors.surfaceHigh : "transparent"
            }
            contentItem: Row {
                spacing: 8
                SymbolIcon {
                    width: 20
                    horizontalAlignment: Text.AlignHCenter
                    anchors.verticalCenter: parent.verticalCenter
                    name: modelData.icon
                    color: Tokens.colors.accent
                }
                Text {
                    text: modelData.label
                    textFormat: Text.PlainText
                    font: Tokens.typography.body
                    color: Tokens.colors.textPrimary
                }
            }
            onClicked: palettePresenter.run(modelData.action)
        }
    }

    Text {
        objectName: "paletteEmpty"
        anchors.top: divider.bottom
        anchors.topMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        visible: text !== ""
        text: palettePresenter.emptyText
        textFormat: Text.PlainText
        font: Tokens.typography.body
        color: Tokens.colors.textMuted
    }
}

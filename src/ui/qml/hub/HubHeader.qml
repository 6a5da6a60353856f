import QtQuick
import Tavik
import Tavik.Core

// The hub's header: the mascot, the title, the status line and the four counters.
Rectangle {
    id: header
    required property var presenter

    implicitHeight: row.implicitHeight + 48
    color: Qt.rgba(Tokens.colors.surface.r, Tokens.colors.surface.g, Tokens.colors.surface.b, 0.5)

    Row {
        id: row
        x: 24
        y: 24
        spacing: 24

        Item {
            width: 130
            height: 130
            TavikRobot {
                objectName: "hubRobot"
                anchors.centerIn: parent
                size: 96
                action: header.presenter.robotAction
            }
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Text {
                text: "Tavik"
                font: Design.textFont(22, Font.Bold)
                color: Tokens.colors.textPrimary
            }
            Text {
                objectName: "hubStatusLine"
                text: header.presenter.statusLine
                textFormat: Text.PlainText
                font: Tokens.typography.body
                color: Tokens.colors.textMuted
            }
            StatsStrip {
                topPadding: 4
                counters: header.presenter.counters
            }
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Tokens.colors.border
    }
}

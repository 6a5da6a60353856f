import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The face-detection header: the running job's bar, count, Stop and message, or the button
// that starts detection with its explanation.
Item {
    id: header
    required property PeopleSheetModel sheet
    implicitHeight: sheet.detecting ? running.implicitHeight : idle.implicitHeight

    Rectangle {
        id: running
        objectName: "faceIndexRunning"
        visible: header.sheet.detecting
        width: parent.width
        implicitHeight: runningColumn.implicitHeight + 32
        radius: 8
        color: Tokens.colors.surface
        ColumnLayout {
            id: runningColumn
            anchors { fill: parent; margins: 16 }
            spacing: 8
            RowLayout {
                spacing: 12
                ProgressBar {
                    objectName: "faceIndexBar"
                    Layout.fillWidth: true
                    from: 0
                    to: header.sheet.progressMaximum
                    value: header.sheet.progressValue
                }
                Text {
                    objectName: "faceIndexCount"
                    text: header.sheet.progressCount
                    textFormat: Text.PlainText
                    font.family: Tokens.typography.mono.family
                    font.pixelSize: 12
                    color: Tokens.colors.textMuted
                }
                GhostPill {
                    objectName: "faceIndexStop"
                    text: "Stop"
                    onClicked: header.sheet.stop()
                }
            }
            Text {
                objectName: "faceIndexMessage"
                text: header.sheet.progressMessage
                textFormat: Text.PlainText
                font: Tokens.typography.small
                color: Tokens.colors.textMuted
            }
        }
    }

    RowLayout {
        id: idle
        visible: !header.sheet.detecting
        width: parent.width
        spacing: 12
        NeonPill {
            objectName: "detectFaces"
            text: header.sheet.detectTitle
            icon.name: "viewfinder"
            onClicked: header.sheet.detect()
        }
        Text {
            objectName: "detectHint"
            Layout.fillWidth: true
            text: header.sheet.detectHint
            textFormat: Text.PlainText
            font: Tokens.typography.small
            color: Tokens.colors.textMuted
            wrapMode: Text.WordWrap
        }
        GhostPill {
            objectName: "faceIndexOpenLog"
            visible: header.sheet.offerLog
            text: "Open the log"
            onClicked: header.sheet.openLog()
        }
    }
}

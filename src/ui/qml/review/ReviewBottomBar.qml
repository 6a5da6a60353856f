import QtQuick
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The reviewer's bar: decision dot, name over caption, position and the two buttons. The
// buttons never take the keyboard focus, so the reviewer's keys keep working after a click.
Rectangle {
    id: bar
    objectName: "reviewBottomBar"
    required property var presenter

    implicitHeight: row.implicitHeight + 32
    color: Tokens.colors.surface

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16

        DecisionDot {
            objectName: "reviewDecisionDot"
            decision: bar.presenter.decision
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "reviewFileName"
                Layout.fillWidth: true
                text: bar.presenter.fileName
                textFormat: Text.PlainText
                font: Tokens.typography.bodyEmph
                color: Tokens.colors.textPrimary
                elide: Text.ElideMiddle
            }
            Text {
                objectName: "reviewCaption"
                Layout.fillWidth: true
                text: bar.presenter.captionText
                textFormat: Text.PlainText
                font: Tokens.typography.small
                color: Tokens.colors.textMuted
                elide: Text.ElideRight
            }
        }
        Text {
            objectName: "reviewPosition"
            text: bar.presenter.positionText
            textFormat: Text.PlainText
            font: Tokens.typography.small
            color: Tokens.colors.textMuted
        }
        GhostPill {
            objectName: "reviewSkipButton"
            text: bar.presenter.skipTitle
            focusPolicy: Qt.NoFocus
            onClicked: bar.presenter.skip()
        }
        NeonPill {
            objectName: "reviewAcceptButton"
            text: bar.presenter.acceptTitle
            focusPolicy: Qt.NoFocus
            onClicked: bar.presenter.accept()
        }
    }
}

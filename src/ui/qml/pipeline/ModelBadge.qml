import QtQuick
import QtQuick.Controls
import Tavik
import Tavik.Core

// Which classifier labels the photos: a model loading, the placeholder with a button to
// load the model, or the loaded model's name.
Item {
    id: badge
    objectName: "modelBadge"
    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 8

    ModelBadgePresenter { id: presenter; app: App }

    SmoothRect {
        anchors.fill: parent
        radius: -1
        color: Tokens.colors.surface
        borderColor: Tokens.colors.border
        borderWidth: 0.5
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Rectangle {
            width: 7
            height: 7
            radius: 3.5
            anchors.verticalCenter: parent.verticalCenter
            color: presenter.state === ModelBadgePresenter.Loading ? Tokens.colors.amber
                   : presenter.state === ModelBadgePresenter.Stub ? Tokens.colors.coral : Tokens.colors.mint
        }
        Text {
            objectName: "modelBadgeText"
            text: presenter.text
            textFormat: Text.PlainText
            font: presenter.state === ModelBadgePresenter.Real ? Tokens.typography.mono : Tokens.typography.small
            color: Tokens.colors.textPrimary
            maximumLineCount: 1
            anchors.verticalCenter: parent.verticalCenter
        }
        Button {
            objectName: "loadQwenButton"
            visible: presenter.loadOffered
            anchors.verticalCenter: parent.verticalCenter
            padding: 2
            leftPadding: 6
            rightPadding: 6
            Accessible.name: "Load Qwen"
            FocusRing { controlRadius: 4 }
            contentItem: Text {
                text: "Load Qwen"
                font: Design.textFont(10, Font.DemiBold)
                color: "black"
            }
            background: Rectangle {
                radius: 4
                color: parent.down ? Qt.darker(Tokens.colors.accent, 1.2) : Tokens.colors.accent
            }
            onClicked: presenter.loadModel()
        }
    }
}

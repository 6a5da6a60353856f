import QtQuick
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The keyboard-driven reviewer: one library file at a time, large, over a bar with its
// decision, name, caption and position. The root view hosts it in a modal popup clamped to
// the window; the picture takes the height the bar leaves. Everything it shows and every
// key comes from FocusReviewPresenter.
Rectangle {
    id: view
    objectName: "focusReviewView"
    signal closeRequested()

    readonly property alias presenter: presenter

    implicitWidth: 1100
    implicitHeight: 720
    color: Tokens.colors.background
    focus: true

    FocusReviewPresenter {
        id: presenter
        app: App
        onCloseRequested: view.closeRequested()
    }

    Keys.onPressed: (event) => { event.accepted = presenter.handleKey(event.key, event.modifiers) }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: presenter.hasItem

        Item {
            id: area
            objectName: "reviewPictureArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            ReviewPicture {
                anchors.fill: parent
                anchors.margins: 16
                fileId: presenter.hasItem ? presenter.fileID : null
                size: presenter.thumbSize
            }
        }

        ReviewBottomBar {
            Layout.fillWidth: true
            presenter: presenter
        }
    }

    Text {
        objectName: "reviewEmptyText"
        anchors.centerIn: parent
        visible: !presenter.hasItem
        text: presenter.emptyText
        textFormat: Text.PlainText
        font: Tokens.typography.body
        color: Tokens.colors.textMuted
    }
}

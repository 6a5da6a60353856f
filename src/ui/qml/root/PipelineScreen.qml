import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik

// The pipeline screen: a "Back to hub" row above the pipeline view, no spacing between.
Item {
    id: screen
    objectName: "pipelineScreen"
    required property var presenter

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            implicitHeight: back.implicitHeight + 16
            ToolButton {
                id: back
                objectName: "backToHubButton"
                x: 8
                y: 8
                flat: true
                text: "‹  " + screen.presenter.backToHubLabel()
                palette.buttonText: Tokens.colors.textPrimary
                onClicked: screen.presenter.backToHub()
                FocusRing { controlRadius: 4 }
            }
        }

        PipelineView {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}

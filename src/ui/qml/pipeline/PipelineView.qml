import QtQuick
import Tavik

// The step-by-step pipeline under its timeline bar.
Item {
    objectName: "pipelineView"
    Text {
        anchors.centerIn: parent
        text: "Pipeline"
        color: Tokens.colors.textMuted
    }
}

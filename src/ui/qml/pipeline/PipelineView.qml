import QtQuick
import Tavik
import Tavik.Core

// The step-by-step pipeline: the timeline bar over the screen of the current step. Each
// screen is made afresh when its step becomes current, so its own state does not survive.
Rectangle {
    id: view
    objectName: "pipelineView"
    color: Tokens.colors.background

    // The step's integer value: 0 ingest, 1 orientation, 2 rename, 3 dedupe, 4 apply.
    readonly property int current: App.pipeline ? App.pipeline.current : 0

    TimelineBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
    }

    Loader {
        id: stepLoader
        objectName: "stepLoader"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        sourceComponent: [ingestStep, orientationStep, renameStep, dedupeStep, applyStep][view.current]
    }

    Component { id: ingestStep; IngestStepView {} }
    Component { id: orientationStep; OrientationStepView {} }
    Component { id: renameStep; RenameStepView {} }
    Component { id: dedupeStep; DedupeStepView {} }
    Component { id: applyStep; ApplyStepView {} }
}

import QtQuick
import Tavik
import Tavik.Core

// The last step: the run pane, or the landing once a real run has finished.
Loader {
    id: view
    objectName: "applyStepView"

    ApplyStepPresenter { id: presenter; app: App }

    sourceComponent: presenter.showLanding ? landing : runPane

    Component { id: runPane; ApplyRunPane {} }
    Component { id: landing; CompletionLanding {} }
}

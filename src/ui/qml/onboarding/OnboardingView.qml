import QtQuick
import QtQuick.Shapes
import Tavik
import Tavik.Core

// The first screen: the wordmark, the drop zone and three badges over a dark gradient.
Item {
    id: view
    objectName: "onboardingView"
    readonly property alias presenter: onboardingPresenter

    OnboardingPresenter {
        id: onboardingPresenter
        app: App
    }

    // From the top-left corner to the bottom-right one.
    Shape {
        anchors.fill: parent
        ShapePath {
            strokeWidth: -1
            fillGradient: LinearGradient {
                x1: 0; y1: 0
                x2: view.width; y2: view.height
                GradientStop { position: 0; color: Tokens.colors.background }
                GradientStop { position: 1; color: "#121624" }
            }
            PathLine { x: view.width; y: 0 }
            PathLine { x: view.width; y: view.height }
            PathLine { x: 0; y: view.height }
            PathLine { x: 0; y: 0 }
        }
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(600, parent.width) - 64
        spacing: 24

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 14
            TavikWordmark {
                anchors.horizontalCenter: parent.horizontalCenter
                iconSize: 110
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                text: "Drop a folder of photos, scans, and PDFs.\nTavik does the rest, locally."
                font: Tokens.typography.body
                color: Tokens.colors.textMuted
            }
        }

        DropZone {
            anchors.horizontalCenter: parent.horizontalCenter
            presenter: onboardingPresenter
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 8
            spacing: 24
            Badge { symbol: "lock.shield"; label: "Local" }
            Badge { symbol: "tray.full"; label: "Originals untouched" }
            Badge { symbol: "arrow.clockwise"; label: "Resumable" }
        }
    }
}

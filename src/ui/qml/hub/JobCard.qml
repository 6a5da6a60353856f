import QtQuick
import QtQuick.Controls
import Tavik
import Tavik.Core

// The card of a running scan or classification: header, progress, Stop (also Ctrl+.) and,
// for the classification, the remaining time.
Column {
    id: card
    property alias kind: job.kind
    objectName: kind === "classify" ? "classifyRunningCard" : "scanRunningCard"
    readonly property alias presenter: job

    JobCardPresenter {
        id: job
        app: App
    }

    padding: 24
    spacing: 16

    StepHeader {
        width: card.width - 48
        title: job.title
        subtitle: job.subtitle
    }
    ProgressBlock {
        width: card.width - 48
        processed: job.processed
        total: job.total
        message: job.message
    }
    Row {
        spacing: card.kind === "classify" ? 24 : 8
        GhostPill {
            id: stop
            objectName: "stopButton"
            text: job.stopLabel
            enabled: job.stopEnabled
            opacity: !enabled ? 0.45 : stop.down ? 0.7 : 1
            onClicked: job.stop()
        }
        Text {
            objectName: "remainingTime"
            anchors.verticalCenter: stop.verticalCenter
            visible: text !== ""
            text: job.remaining
            textFormat: Text.PlainText
            font: Tokens.typography.small
            color: Tokens.colors.textMuted
        }
    }

    Shortcut {
        sequence: "Ctrl+."
        enabled: job.stopEnabled
        onActivated: job.stop()
    }
}

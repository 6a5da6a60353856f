import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// Where the copies go, a dry run or the real copy, and the progress of a run.
StepPage {
    id: page
    objectName: "applyRunPane"

    ApplyStepPresenter { id: presenter; app: App }

    StepHeader {
        title: "Apply"
        subtitle: "Copy and rename files into the organized folder. Originals stay untouched."
    }

    Item {
        width: page.columnWidth
        height: destination.implicitHeight + 24
        SmoothRect {
            anchors.fill: parent
            radius: 8
            color: Tokens.colors.surface
        }
        RowLayout {
            id: destination
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8
            SymbolIcon { name: "folder"; size: 16 }
            Text {
                objectName: "destinationText"
                Layout.fillWidth: true
                text: presenter.destinationText
                textFormat: Text.PlainText
                font: Tokens.typography.mono
                color: Tokens.colors.textPrimary
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            GhostPill {
                objectName: "chooseDestinationButton"
                text: "Choose…"
                onClicked: presenter.chooseFolder()
            }
        }
    }

    StepErrorText {
        objectName: "applyDestinationError"
        width: page.columnWidth
        text: presenter.destinationError
    }

    ProgressBlock {
        objectName: "applyProgress"
        visible: presenter.progressVisible
        width: page.columnWidth
        processed: presenter.progressProcessed
        total: presenter.progressTotal
        message: presenter.progressMessage
    }

    Item {
        objectName: "dryRunLine"
        visible: presenter.dryRunText.length > 0
        width: page.columnWidth
        height: dryRunText.implicitHeight + 24
        SmoothRect {
            anchors.fill: parent
            radius: 8
            color: Qt.rgba(Tokens.colors.amber.r, Tokens.colors.amber.g, Tokens.colors.amber.b, 0.18)
        }
        Text {
            id: dryRunText
            x: 12
            y: 12
            width: parent.width - 24
            text: presenter.dryRunText
            textFormat: Text.PlainText
            font: Tokens.typography.body
            color: Tokens.colors.textPrimary
            wrapMode: Text.WordWrap
        }
    }

    RowLayout {
        width: page.columnWidth
        spacing: 12
        Item { Layout.fillWidth: true }
        GhostPill {
            objectName: "dryRunButton"
            text: "Dry run"
            enabled: presenter.runEnabled
            opacity: enabled ? 1 : 0.5
            onClicked: presenter.run(true)
        }
        NeonPill {
            objectName: "applyNowButton"
            text: "Apply now"
            enabled: presenter.runEnabled
            onClicked: presenter.run(false)
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The first step: choose a folder (or go on with the library), or, while a scan or a
// classification runs, its progress and a Stop for that job.
StepPage {
    id: page
    objectName: "ingestStepView"

    IngestStepPresenter { id: presenter; app: App }

    function chooseFolder() {
        FolderChooser.choose("Ingest", false, function (url) { presenter.ingestFolder(url) })
    }

    StepHeader {
        title: presenter.title
        subtitle: presenter.subtitle
    }

    ProgressBlock {
        objectName: "ingestProgress"
        visible: presenter.running
        width: page.columnWidth
        processed: presenter.progressProcessed
        total: presenter.progressTotal
        message: presenter.progressMessage
    }

    Row {
        visible: presenter.running
        GhostPill {
            objectName: "stopButton"
            text: presenter.stopTitle
            enabled: presenter.stopEnabled
            opacity: enabled ? 1 : 0.5
            ToolTip.visible: hovered
            ToolTip.text: "Stop processing. Already-classified photos persist; re-ingesting resumes from where it stopped."
            onClicked: presenter.stop()
        }
        Shortcut {
            sequence: "Ctrl+."
            enabled: presenter.running && presenter.stopEnabled
            onActivated: presenter.stop()
        }
    }

    Text {
        objectName: "ingestError"
        visible: !presenter.running && presenter.errorText.length > 0
        width: page.columnWidth
        text: presenter.errorText
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font: Tokens.typography.body
        color: Tokens.colors.coral
    }

    Row {
        visible: !presenter.running
        spacing: 12
        NeonPill {
            objectName: "openFolderButton"
            text: "Open folder…"
            enabled: presenter.openEnabled
            leftPadding: 30
            rightPadding: 30
            topPadding: 15
            bottomPadding: 15
            contentItem: Row {
                spacing: 8
                SymbolIcon {
                    name: "tray.and.arrow.down"
                    size: 16
                    color: "black"
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: "Open folder…"
                    font: Design.textFont(13, Font.DemiBold)
                    color: "black"
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            onClicked: page.chooseFolder()
        }
        GhostPill {
            objectName: "continueButton"
            visible: presenter.continueOffered
            text: presenter.continueTitle
            topPadding: 13
            bottomPadding: 13
            anchors.verticalCenter: parent.verticalCenter
            onClicked: presenter.continueWithLibrary()
        }
    }

    RowLayout {
        width: page.columnWidth
        spacing: 24
        StatField {
            objectName: "sourceStat"
            visible: presenter.sourceText.length > 0
            Layout.maximumWidth: page.columnWidth / 2
            label: "Source"
            value: presenter.sourceText
        }
        StatField {
            objectName: "destinationStat"
            visible: presenter.destinationText.length > 0
            Layout.maximumWidth: page.columnWidth / 2
            label: "Destination"
            value: presenter.destinationText
        }
        Item { Layout.fillWidth: true }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// After a real run: how it went (a clean run, one with errors, a stopped one, or one that
// could not start copying), its counts, the output folder and the ways onward.
StepPage {
    id: page
    objectName: "completionLanding"

    CompletionLandingPresenter { id: presenter; app: App }

    readonly property real blockWidth: Math.min(600, page.columnWidth)
    readonly property color toneColor: Tokens.colors[presenter.tone]

    Column {
        objectName: "landingHero"
        width: page.columnWidth
        topPadding: 16
        spacing: 12
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 120
            height: 120
            radius: 60
            color: Qt.rgba(page.toneColor.r, page.toneColor.g, page.toneColor.b, 0.18)
            SymbolIcon {
                objectName: "landingIcon"
                anchors.centerIn: parent
                name: presenter.iconName
                size: 56
                color: page.toneColor
            }
        }
        Text {
            objectName: "landingHeadline"
            anchors.horizontalCenter: parent.horizontalCenter
            text: presenter.headline
            textFormat: Text.PlainText
            font: Tokens.typography.display
            color: Tokens.colors.textPrimary
        }
        Text {
            objectName: "landingSentence"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: presenter.sentence
            textFormat: Text.PlainText
            font: Tokens.typography.body
            color: Tokens.colors.textMuted
            wrapMode: Text.WordWrap
        }
        Repeater {
            model: presenter.notes
            Text {
                required property string modelData
                objectName: "landingNote"
                width: page.columnWidth
                horizontalAlignment: Text.AlignHCenter
                text: modelData
                textFormat: Text.PlainText
                font: Tokens.typography.body
                color: Tokens.colors.amber
                wrapMode: Text.WordWrap
            }
        }
        // Beside the notes that send the person to the log, high enough to be seen at once.
        GhostPill {
            objectName: "openLogButton"
            visible: presenter.logOffered
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Open the log"
            onClicked: presenter.openLog()
        }
    }

    RowLayout {
        objectName: "landingTiles"
        x: (page.columnWidth - width) / 2
        width: page.blockWidth
        spacing: 12
        Repeater {
            model: presenter.tiles
            CounterTile {
                required property var modelData
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                sideMargin: 0
                label: modelData.label
                value: String(modelData.value)
                valueColor: Tokens.colors[modelData.tone]
            }
        }
    }

    Item {
        objectName: "landingFolder"
        visible: presenter.hasFolder
        x: (page.columnWidth - width) / 2
        width: page.blockWidth
        height: folderRow.implicitHeight + 24
        SmoothRect {
            anchors.fill: parent
            radius: 8
            color: Tokens.colors.surface
        }
        RowLayout {
            id: folderRow
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8
            SymbolIcon { name: "folder.fill"; size: 16; color: Tokens.colors.accent }
            Text {
                objectName: "landingFolderText"
                Layout.fillWidth: true
                text: presenter.folderText
                textFormat: Text.PlainText
                font: Tokens.typography.mono
                color: Tokens.colors.textPrimary
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
        }
    }

    Column {
        x: (page.columnWidth - width) / 2
        width: page.blockWidth
        spacing: 8
        NeonPill {
            objectName: "openOrganizedButton"
            visible: presenter.hasFolder
            width: parent.width
            text: "Open organized folder"
            icon.name: "folder"
            topPadding: 17
            bottomPadding: 17
            onClicked: presenter.openFolder()
        }
        NeonPill {
            objectName: "chooseFolderButton"
            visible: presenter.chooseOffered
            width: parent.width
            text: "Choose another folder"
            icon.name: "folder"
            topPadding: 17
            bottomPadding: 17
            onClicked: presenter.chooseFolder()
        }
        RowLayout {
            width: parent.width
            spacing: 8
            GhostPill {
                objectName: "addAnotherButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "Add another folder"
                icon.name: "plus.rectangle.on.folder"
                topPadding: 13
                bottomPadding: 13
                onClicked: CommandBus.post(CommandBus.openIngest)
            }
            GhostPill {
                objectName: "startOverButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "Start over"
                icon.name: "arrow.counterclockwise"
                ink: Tokens.colors.coral
                topPadding: 13
                bottomPadding: 13
                onClicked: freshConfirm.open()
            }
        }
        AbstractButton {
            objectName: "rerunButton"
            Accessible.name: "Re-run apply"
            FocusRing { controlRadius: 4 }
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 4
            contentItem: Text {
                text: "Re-run apply"
                font: Tokens.typography.small
                color: Tokens.colors.textMuted
            }
            onClicked: presenter.rerun()
        }
    }

    StartOverDialog {
        id: freshConfirm
        onConfirmed: presenter.startOver()
    }
}

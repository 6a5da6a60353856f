import QtQuick
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The rename step: files per category folder, sample names as apply will write them, and
// the ways out.
StepPage {
    id: page
    objectName: "renameStepView"

    RenameStepPresenter { id: presenter; app: App }

    StepHeader {
        title: "Rename & categorize"
        subtitle: "We will create folders by category and rename each file with the date and a short description. Originals stay untouched."
    }

    GridLayout {
        id: tileRow
        objectName: "categoryTiles"
        // The tiles stay inside the step column, each an equal share of its row. As many
        // share a row as fit with the widest label at its full size; the rest wrap onto
        // further rows, spread evenly (13 tiles in rows of 7 become 7 and 6).
        readonly property real widestLabel: {
            let widest = 0
            for (let i = 0; i < tiles.count; ++i) {
                const tile = tiles.itemAt(i)
                if (tile)
                    widest = Math.max(widest, tile.labelWidth)
            }
            return widest
        }
        readonly property int fitting: Math.max(1, Math.floor((width + columnSpacing) / (widestLabel + 24 + columnSpacing)))
        readonly property int rowsNeeded: Math.ceil(tiles.count / fitting)
        visible: presenter.tiles.length > 0
        width: page.columnWidth
        columns: Math.max(1, Math.ceil(tiles.count / Math.max(1, rowsNeeded)))
        columnSpacing: 12
        rowSpacing: 12
        Repeater {
            id: tiles
            model: presenter.tiles
            CounterTile {
                required property var modelData
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                label: modelData.label
                value: String(modelData.count)
            }
        }
    }

    Item {
        width: page.columnWidth
        height: samples.implicitHeight + 24
        SmoothRect {
            anchors.fill: parent
            radius: 8
            color: Tokens.colors.surface
        }
        Column {
            id: samples
            objectName: "sampleRenames"
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 6
            Text {
                text: "Sample renames"
                font: Design.textFont(10, Font.Bold)
                color: Tokens.colors.textMuted
            }
            Repeater {
                model: presenter.samples
                SampleRenameRow {
                    required property var modelData
                    width: samples.width
                    fileName: modelData.fileName
                    path: modelData.path
                }
            }
        }
    }

    StepActions {
        skipAction: function () { presenter.skip() }
        secondaryTitle: "Review individually"
        secondaryAction: function () { presenter.review() }
        primaryTitle: presenter.acceptTitle
        primaryEnabled: presenter.acceptEnabled
        primaryAction: function () { presenter.acceptAll() }
    }

    StepErrorText {
        objectName: "renameError"
        width: page.columnWidth
        text: presenter.errorText
    }
}

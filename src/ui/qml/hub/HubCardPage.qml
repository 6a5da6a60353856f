import QtQuick
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The page of cards: the stub warning, the heading, the five cards with the recommended
// one marked and, with a library, the way into the detail pipeline and start fresh.
Column {
    id: page
    objectName: "hubCardPage"
    required property var presenter
    spacing: 24

    StubBanner {
        width: page.width
        visible: page.presenter.stubBanner
    }

    // A failed scan or classification says why here, once its job has ended.
    Text {
        objectName: "hubJobError"
        width: page.width
        visible: text !== ""
        text: page.presenter.failedJobMessage
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Tokens.typography.small
        color: Tokens.colors.coral
    }

    // What each job that ended left out or undone, with the log one click away.
    RowLayout {
        objectName: "hubJobProblems"
        width: page.width
        visible: page.presenter.jobProblems !== ""
        spacing: 12
        Text {
            objectName: "hubJobProblemsText"
            Layout.fillWidth: true
            text: page.presenter.jobProblems
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Tokens.typography.small
            color: Tokens.colors.amber
        }
        GhostPill {
            objectName: "hubOpenLogButton"
            text: "Open the log"
            onClicked: page.presenter.openLog()
        }
    }

    Column {
        width: page.width
        spacing: 6
        Text {
            text: "What next?"
            font: Tokens.typography.display
            color: Tokens.colors.textPrimary
        }
        Text {
            width: parent.width
            text: "Pick any step below. The recommended one is highlighted."
            wrapMode: Text.WordWrap
            font: Tokens.typography.body
            color: Tokens.colors.textMuted
        }
    }

    // Columns at least 360 wide, as many as fit.
    GridLayout {
        id: grid
        objectName: "hubCardGrid"
        width: page.width
        columns: Math.max(1, Math.floor((page.width + columnSpacing) / (360 + columnSpacing)))
        columnSpacing: 16
        rowSpacing: 16

        // The cards are made once and only their texts follow the state: a new list as
        // the model would destroy them all on every change, and a layout moved in the same
        // polish (the stub banner going when a model loads) would still walk the dead ones.
        Repeater {
            model: page.presenter.cards.length
            HubCard {
                required property int index
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 360
                card: page.presenter.cards[index]
                onClicked: page.presenter.activate(card.kind)
            }
        }
    }

    Column {
        width: page.width
        visible: page.presenter.showPipelineRow
        topPadding: 0
        spacing: 12

        Rectangle {
            width: parent.width
            height: 1
            color: Tokens.colors.border
        }
        RowLayout {
            width: parent.width
            GhostPill {
                objectName: "openDetailPipelineButton"
                text: "Open detail pipeline (orientation, rename, dedupe, apply)"
                onClicked: page.presenter.openDetailPipeline()
            }
            Item { Layout.fillWidth: true }
            StartFreshButton {
                presenter: page.presenter
            }
        }
    }
}

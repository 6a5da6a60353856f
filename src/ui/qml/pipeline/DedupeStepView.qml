import QtQuick
import QtQuick.Controls
import Tavik
import Tavik.Core

// The dedupe step: one card per set of identical files, the keeper starred. The cards are
// the list itself (header and actions scroll with them), so thousands of sets build only
// the cards in view and recycle them.
ListView {
    id: list
    objectName: "dedupeStepView"

    DedupeStepPresenter { id: presenter; app: App }

    readonly property real columnWidth: Math.max(0, Math.min(760, width - 64))
    readonly property real columnX: Math.max(32, (width - columnWidth) / 2)

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    reuseItems: true
    spacing: 16
    topMargin: 32
    bottomMargin: 32
    model: presenter.cards
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
    WheelScroll { objectName: "dedupeWheel"; flickable: list }

    // Where the view is among all the sets, over the list (it does not scroll with the
    // cards): the list holds only the pages read so far, so the scroll bar alone cannot say.
    ScrollPositionBadge {
        objectName: "dedupePosition"
        parent: list
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 12
        text: list.count > 0 ? presenter.position(list.indexAt(list.columnX + 1, list.contentY + 1),
                                                  list.indexAt(list.columnX + 1, list.contentY + list.height - 1))
                             : ""
    }

    header: Column {
        x: list.columnX
        width: list.columnWidth
        spacing: 16
        bottomPadding: 16
        StepHeader {
            title: "Deduplicate"
            subtitle: "Identical files found in multiple places. Keep one, drop the rest."
        }
        Item {
            objectName: "dedupeEmpty"
            visible: presenter.empty
            width: parent.width
            height: emptyText.implicitHeight + 48
            SmoothRect {
                anchors.fill: parent
                radius: 8
                color: Tokens.colors.surface
            }
            Text {
                id: emptyText
                anchors.centerIn: parent
                width: parent.width - 48
                horizontalAlignment: Text.AlignHCenter
                text: "No duplicate sets found in this folder."
                font: Tokens.typography.body
                color: Tokens.colors.textMuted
                wrapMode: Text.WordWrap
            }
        }
    }

    delegate: DupeGroupCard {
        required property var group
        x: list.columnX
        width: list.columnWidth
        header: group.header
        shortHash: group.shortHash
        members: group.members
    }

    footer: Column {
        x: list.columnX
        width: list.columnWidth
        topPadding: 16
        spacing: 16
        StepActions {
            width: parent.width
            skipTitle: "Skip dedupe"
            skipAction: function () { presenter.skip() }
            primaryTitle: presenter.primaryTitle
            primaryAction: function () { presenter.primary() }
        }
        StepErrorText {
            objectName: "dedupeError"
            width: parent.width
            text: presenter.errorText
        }
    }
}

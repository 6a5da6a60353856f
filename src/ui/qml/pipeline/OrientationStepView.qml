import QtQuick
import Tavik
import Tavik.Core

// The orientation step: the files found rotated as tiles with their rotation, and the ways
// out. With nothing rotated the presenter finishes the step as soon as it is shown.
StepPage {
    id: page
    objectName: "orientationStepView"

    OrientationStepPresenter { id: presenter; app: App }

    // Columns 128 to 150 wide, 10 apart, as many as fit.
    readonly property int columns: Math.max(1, Math.floor((page.columnWidth + 10) / 138))
    readonly property real cellWidth: Math.min(150, (page.columnWidth - (columns - 1) * 10) / columns)

    StepHeader {
        title: "Fix orientation"
        subtitle: presenter.subtitle
    }

    Item {
        visible: presenter.count > 0
        width: page.columnWidth
        height: grid.height
        Grid {
            id: grid
            objectName: "orientationGrid"
            anchors.horizontalCenter: parent.horizontalCenter
            columns: page.columns
            spacing: 10
            Repeater {
                model: presenter.tiles
                RotationTile {
                    required property var fileID
                    required property int orientation
                    width: page.cellWidth
                    fileId: fileID
                    badge: presenter.badgeText(orientation)
                }
            }
        }
    }

    Text {
        objectName: "orientationMore"
        visible: presenter.moreText.length > 0
        text: presenter.moreText
        textFormat: Text.PlainText
        font: Tokens.typography.small
        color: Tokens.colors.textMuted
    }

    StepActions {
        skipAction: function () { presenter.skip() }
        secondaryTitle: presenter.reviewOffered ? "Review individually" : ""
        secondaryAction: function () { presenter.review() }
        primaryTitle: presenter.primaryTitle
        primaryAction: function () { presenter.primary() }
    }

    StepErrorText {
        objectName: "orientationError"
        width: page.columnWidth
        text: presenter.errorText
    }
}

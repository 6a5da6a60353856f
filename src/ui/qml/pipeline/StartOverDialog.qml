import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The confirmation before start over wipes the library and the pipeline.
Dialog {
    id: dialog
    objectName: "startOverDialog"
    signal confirmed()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 48 : 420)
    modal: true
    title: "Start over?"
    padding: 20

    background: SmoothRect {
        radius: 12
        color: Tokens.colors.surfaceHigh
        borderColor: Tokens.colors.border
        borderWidth: 1
    }
    header: Text {
        text: dialog.title
        textFormat: Text.PlainText
        padding: 20
        bottomPadding: 0
        font: Tokens.typography.title
        color: Tokens.colors.textPrimary
    }

    contentItem: Text {
        text: "This clears the database and pipeline state. Your originals and the organized folder are not touched. Use this when you want to ingest a different source folder from scratch."
        wrapMode: Text.WordWrap
        font: Tokens.typography.body
        color: Tokens.colors.textMuted
    }

    footer: RowLayout {
        spacing: 12
        Item { Layout.fillWidth: true }
        GhostPill {
            objectName: "startOverCancel"
            text: "Cancel"
            Layout.bottomMargin: 20
            onClicked: dialog.reject()
        }
        GhostPill {
            objectName: "startOverConfirm"
            text: "Wipe and start fresh"
            Layout.bottomMargin: 20
            Layout.rightMargin: 20
            contentItem: Text {
                text: "Wipe and start fresh"
                font: parent.font
                color: Tokens.colors.coral
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: {
                dialog.accept()
                dialog.confirmed()
            }
        }
    }
}

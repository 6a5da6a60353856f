import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The window's notice (WindowNotice): a message and, when it names one, a path the person
// can select and copy, at the foot of the window above whatever is open, until closed.
Popup {
    id: bar
    objectName: "windowNotice"

    parent: Overlay.overlay
    visible: WindowNotice.shown
    modal: false
    focus: false
    closePolicy: Popup.CloseOnEscape
    padding: 14
    width: Math.min(640, parent ? parent.width - 48 : 640)
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? parent.height - height - 24 : 0
    onClosed: WindowNotice.dismiss()

    background: SmoothRect {
        radius: 12
        color: Tokens.colors.surfaceHigh
        borderColor: Tokens.colors.amber
        borderWidth: 1
    }

    contentItem: RowLayout {
        spacing: 12
        SymbolIcon {
            Layout.alignment: Qt.AlignTop
            name: "exclamationmark.triangle.fill"
            color: Tokens.colors.amber
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            Text {
                objectName: "windowNoticeMessage"
                Layout.fillWidth: true
                text: WindowNotice.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Tokens.typography.body
                color: Tokens.colors.textPrimary
            }
            TextEdit {
                objectName: "windowNoticePath"
                Layout.fillWidth: true
                visible: WindowNotice.path !== ""
                text: WindowNotice.path
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                wrapMode: TextEdit.WrapAnywhere
                font: Tokens.typography.mono
                color: Tokens.colors.textPrimary
                selectionColor: Tokens.colors.accent
                selectedTextColor: Tokens.colors.background
            }
        }
        GhostPill {
            objectName: "windowNoticeClose"
            Layout.alignment: Qt.AlignTop
            text: "Close"
            onClicked: WindowNotice.dismiss()
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The amber warning while the placeholder classifier is active; the model is loaded in
// the settings window.
Item {
    id: banner
    objectName: "stubBanner"
    implicitHeight: row.implicitHeight + 32

    SmoothRect {
        anchors.fill: parent
        radius: 10
        color: Qt.rgba(Tokens.colors.amber.r, Tokens.colors.amber.g, Tokens.colors.amber.b, 0.10)
        borderColor: Qt.rgba(Tokens.colors.amber.r, Tokens.colors.amber.g, Tokens.colors.amber.b, 0.45)
        borderWidth: 1
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10
        SymbolIcon {
            name: "exclamationmark.triangle.fill"
            color: Tokens.colors.amber
        }
        Text {
            Layout.fillWidth: true
            text: "You're using the stub classifier. Open Settings → Load model to swap to a real VLM, then re-classify."
            wrapMode: Text.WordWrap
            font: Tokens.typography.small
            color: Tokens.colors.textPrimary
        }
    }
}

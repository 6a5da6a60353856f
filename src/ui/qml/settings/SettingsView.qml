import QtQuick
import Tavik

// The content of the settings window.
Item {
    objectName: "settingsView"
    Text {
        anchors.centerIn: parent
        text: "Settings"
        color: Tokens.colors.textMuted
    }
}

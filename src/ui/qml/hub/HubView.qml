import QtQuick
import Tavik

// The hub: status, counters and the next recommended action.
Item {
    objectName: "hubView"
    Text {
        anchors.centerIn: parent
        text: "Hub"
        color: Tokens.colors.textMuted
    }
}

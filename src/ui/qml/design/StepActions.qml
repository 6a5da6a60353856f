import QtQuick
import QtQuick.Layouts
import Tavik

// The action row of a step screen: an optional skip button on the left, then on the right
// an optional secondary button and the primary one. An action is a function; a button
// whose action (or, for the secondary one, title) is missing is not shown.
Item {
    id: actions

    property string primaryTitle
    property var primaryAction: null
    property bool primaryEnabled: true
    property string secondaryTitle
    property var secondaryAction: null
    property var skipAction: null
    property string skipTitle: "Skip"

    readonly property bool showsSkip: typeof skipAction === "function"
    readonly property bool showsSecondary: secondaryTitle.length > 0 && typeof secondaryAction === "function"

    width: parent ? parent.width : implicitWidth
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight + 16

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        spacing: 12

        GhostPill {
            objectName: "skipButton"
            visible: actions.showsSkip
            text: actions.skipTitle
            onClicked: actions.skipAction()
        }
        Item {
            Layout.fillWidth: true
        }
        GhostPill {
            objectName: "secondaryButton"
            visible: actions.showsSecondary
            text: actions.secondaryTitle
            onClicked: actions.secondaryAction()
        }
        NeonPill {
            objectName: "primaryButton"
            text: actions.primaryTitle
            enabled: actions.primaryEnabled
            onClicked: if (typeof actions.primaryAction === "function") actions.primaryAction()
        }
    }
}

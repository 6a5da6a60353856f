import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// What a second start of the window shows when the library's running window could not be
// reached: one sentence and a button that ends this start.
Window {
    id: window
    objectName: "alreadyOpenWindow"

    required property string message

    title: "Tavik"
    visible: true
    width: 360
    height: 140
    flags: Qt.Dialog

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16
        Label {
            Layout.fillWidth: true
            text: window.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        Button {
            Layout.alignment: Qt.AlignRight
            text: "Close"
            onClicked: Qt.quit()
        }
    }
}

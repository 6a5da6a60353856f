import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavik
import Tavik.Core

// The Model tab: which model to use, and loading it. Choosing a model loads nothing; while
// another model loads, the button is back, so the choice can replace a load that never ends.
SettingsPage {
    id: tab
    objectName: "modelTabView"
    required property var presenter

    SettingsSection {
        title: "Vision-language model"
        RowLayout {
            width: parent.width
            Text {
                text: "Model"
                font: Tokens.typography.body
                color: Tokens.colors.textPrimary
            }
            ThemedComboBox {
                objectName: "modelMenu"
                Layout.fillWidth: true
                model: tab.presenter.modelLabels
                currentIndex: tab.presenter.modelIndex
                onActivated: (index) => tab.presenter.chooseModel(index)
            }
        }
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            text: "Default is Qwen3-VL-4B-8bit — winner on the PelsaScanTest eval (40% category, 85% orientation). Smaller models are faster but classify worse; larger Gemmas trade speed for category accuracy."
            font: Tokens.typography.small
            color: Tokens.colors.textMuted
        }
    }

    SettingsSection {
        title: "Inference"
        Row {
            spacing: 6
            Text {
                text: "Active:"
                font: Tokens.typography.body
                color: Tokens.colors.textPrimary
            }
            Text {
                objectName: "activeModel"
                anchors.baseline: parent.children[0].baseline
                text: tab.presenter.activeName
                textFormat: Text.PlainText
                font: Tokens.typography.mono
                color: Tokens.colors.textPrimary
            }
        }
        Row {
            objectName: "loadingRow"
            visible: tab.presenter.loading
            spacing: 16
            TavikRobot {
                anchors.verticalCenter: parent.verticalCenter
                size: 70
                action: TavikRobot.Idle
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                ProgressBar {
                    objectName: "loadProgress"
                    width: 260
                    from: 0
                    to: 1
                    value: tab.presenter.loadProgress
                    palette.highlight: Tokens.colors.accent
                }
                Text {
                    objectName: "loadingText"
                    text: tab.presenter.loadingText
                    textFormat: Text.PlainText
                    font: Tokens.typography.small
                    color: Tokens.colors.textMuted
                }
            }
        }
        NeonPill {
            objectName: "loadModelButton"
            visible: tab.presenter.canLoad
            text: tab.presenter.loadTitle
            onClicked: tab.presenter.load()
        }
        Text {
            objectName: "loadError"
            width: parent.width
            visible: text !== ""
            wrapMode: Text.WordWrap
            text: tab.presenter.errorText
            textFormat: Text.PlainText
            font: Tokens.typography.small
            color: Tokens.colors.coral
        }
        Text {
            objectName: "loadReplaced"
            width: parent.width
            visible: text !== ""
            wrapMode: Text.WordWrap
            text: tab.presenter.replacedText
            textFormat: Text.PlainText
            font: Tokens.typography.small
            color: Tokens.colors.textMuted
        }
        Text {
            objectName: "firstLoadNote"
            width: parent.width
            wrapMode: Text.WordWrap
            text: "First load downloads the model from HuggingFace (~2.5 GB for 3B-4bit, ~5 GB for 7B/8B-4bit). Subsequent launches use the cache."
            font: Tokens.typography.small
            color: Tokens.colors.textMuted
        }
    }
}

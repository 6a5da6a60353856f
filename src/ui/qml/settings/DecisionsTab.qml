import QtQuick
import QtQuick.Controls
import Tavik
import Tavik.Core

// The Decisions tab: the three independent thresholds and the three behaviour switches.
SettingsPage {
    id: tab
    objectName: "decisionsTabView"
    required property var presenter

    SettingsSection {
        title: "Auto-apply threshold"
        ThresholdSlider {
            objectName: "autoSlider"
            label: "Auto"
            help: "Files at or above this confidence skip review."
            value: tab.presenter.autoApply
            percent: tab.presenter.autoApplyPercent
            onMoved: (v) => tab.presenter.setAutoApply(v)
        }
    }
    SettingsSection {
        title: "Review threshold"
        ThresholdSlider {
            objectName: "reviewSlider"
            label: "Review"
            help: "Below this confidence, items are flagged for manual review."
            value: tab.presenter.review
            percent: tab.presenter.reviewPercent
            onMoved: (v) => tab.presenter.setReview(v)
        }
    }
    SettingsSection {
        title: "Skip threshold"
        ThresholdSlider {
            objectName: "skipSlider"
            label: "Skip"
            help: "Below this confidence, items are skipped by default."
            value: tab.presenter.skip
            percent: tab.presenter.skipPercent
            onMoved: (v) => tab.presenter.setSkip(v)
        }
    }
    SettingsSection {
        title: "Behavior"
        Switch {
            objectName: "autoRotateSwitch"
            text: "Auto-rotate scanned images"
            checked: tab.presenter.autoRotate
            onToggled: tab.presenter.autoRotate = checked
        }
        Switch {
            objectName: "autoOnlySwitch"
            text: "Apply only auto-approved entries (skip review pile)"
            checked: tab.presenter.autoOnly
            onToggled: tab.presenter.autoOnly = checked
        }
        Switch {
            objectName: "epsonSwitch"
            text: "Epson FastFoto Scanner Logic"
            checked: tab.presenter.epsonFotoLogic
            onToggled: tab.presenter.epsonFotoLogic = checked
        }
        Text {
            objectName: "epsonHelp"
            width: parent.width
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            text: "Treats `<name>_b.jpg` files as the back of the photo named `<name>.jpg` (or `<name>_a.jpg`). Backs skip classification + rotation, then ride along with the front during apply, landing in the same folder with `_b` appended."
            font: Tokens.typography.small
            color: Tokens.colors.textMuted
        }
    }
}

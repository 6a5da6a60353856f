import QtQuick
import QtQuick.Controls
import Tavik

// A combo box in the design's colours: a rounded field on the raised surface with a
// chevron, and its list in a rounded popup whose current entry is marked in the accent.
ComboBox {
    id: box

    implicitHeight: 32
    leftPadding: 12
    rightPadding: 32
    font: Tokens.typography.body
    Accessible.name: box.displayText

    FocusRing { controlRadius: 8 }

    background: Rectangle {
        radius: 8
        color: box.down ? Tokens.colors.surface : Tokens.colors.surfaceHigh
        border.color: box.popup.visible ? Tokens.colors.accent : Tokens.colors.border
    }

    contentItem: Text {
        text: box.displayText
        textFormat: Text.PlainText
        font: box.font
        color: Tokens.colors.textPrimary
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: SymbolIcon {
        x: box.width - width - 12
        y: (box.height - height) / 2
        name: "chevron.down"
        size: 12
        color: Tokens.colors.textMuted
    }

    delegate: ItemDelegate {
        id: entry
        required property int index
        required property var modelData
        width: ListView.view ? ListView.view.width : implicitWidth
        highlighted: box.highlightedIndex === index
        contentItem: Text {
            text: entry.modelData
            textFormat: Text.PlainText
            font: box.font
            color: box.currentIndex === entry.index ? Tokens.colors.accent : Tokens.colors.textPrimary
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 6
            color: entry.highlighted ? Tokens.colors.surfaceHigh : "transparent"
        }
    }

    popup: Popup {
        y: box.height + 4
        width: box.width
        implicitHeight: Math.min(list.contentHeight + 8, 360)
        padding: 4
        contentItem: ListView {
            id: list
            clip: true
            implicitHeight: contentHeight
            model: box.popup.visible ? box.delegateModel : null
            currentIndex: box.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: Rectangle {
            radius: 8
            color: Tokens.colors.surface
            border.color: Tokens.colors.border
        }
    }
}

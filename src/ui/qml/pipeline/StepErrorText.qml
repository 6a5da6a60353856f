import QtQuick
import Tavik

// Why a step's own action did nothing, in the error style of the window (small, coral),
// under the step's buttons. Hidden while there is nothing to say.
Text {
    visible: text.length > 0
    textFormat: Text.PlainText
    font: Tokens.typography.small
    color: Tokens.colors.coral
    wrapMode: Text.Wrap
}

import QtQuick
import Tavik

// What a modal sheet, dialog or alert puts between itself and everything behind it, as
// its Overlay.modal: the scrim colour from edge to edge of the window. A popup opened over
// another one brings its own, so what lies under the newer one is dimmed once more.
Rectangle {
    objectName: "modalDim"
    color: Tokens.colors.scrim
}

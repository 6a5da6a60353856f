pragma Singleton
import QtQuick
import Tavik.Core

// Colour and type tokens of the design, read from the C++ `Design` singleton so painters
// and views share one set of values. QML property names start lower-case, so the groups
// are `colors` and `typography`. Fonts are in pixel sizes (the design's points).
QtObject {
    readonly property QtObject colors: QtObject {
        readonly property color background: Design.background
        readonly property color surface: Design.surface
        readonly property color surfaceHigh: Design.surfaceHigh
        readonly property color border: Design.border
        readonly property color textPrimary: Design.textPrimary
        readonly property color textMuted: Design.textMuted
        readonly property color accent: Design.accent
        readonly property color amber: Design.amber
        readonly property color coral: Design.coral
        readonly property color mint: Design.mint
        readonly property color focusRing: Design.focusRing
        readonly property color scrim: Design.scrim

        function decision(kind) { return Design.decisionColor(kind) }
    }

    readonly property QtObject typography: QtObject {
        readonly property font small: Design.small
        readonly property font body: Design.body
        readonly property font bodyEmph: Design.bodyEmph
        readonly property font title: Design.title
        readonly property font display: Design.display
        readonly property font mono: Design.mono
    }
}

pragma Singleton
import QtQuick

// Colour and type tokens of the design. QML property names start lower-case, so the
// groups are `colors` and `typography`.
QtObject {
    readonly property QtObject colors: QtObject {
        readonly property color background: "#000000"
        readonly property color surface: "#0E0F12"
        readonly property color surfaceHigh: "#16181D"
        readonly property color border: "#262A32"
        readonly property color textPrimary: "#EBEEF0"
        readonly property color textMuted: "#8C949E"
        readonly property color accent: "#71F5DA"
        readonly property color amber: "#FF9A33"
        readonly property color coral: "#FF6760"
        readonly property color mint: "#5DE6AA"
    }
}

#pragma once

// The design's colours and type styles as C++ values, so painters and tests read the
// same numbers the QML `Tokens` singleton shows. Every value is fixed for the life of the
// process: there is no light appearance and no user theme.

#include "model/enums.h"

#include <QColor>
#include <QFont>

namespace tavik::design {

namespace colors {
inline constexpr QRgb background = 0xff000000;
inline constexpr QRgb surface = 0xff0e0f12;
inline constexpr QRgb surfaceHigh = 0xff16181d;
inline constexpr QRgb border = 0xff262a32;
inline constexpr QRgb textPrimary = 0xffebeef0;
inline constexpr QRgb textMuted = 0xff8c949e;
inline constexpr QRgb accent = 0xff71f5da;
inline constexpr QRgb amber = 0xffff9a33;
inline constexpr QRgb coral = 0xffff6760;
inline constexpr QRgb mint = 0xff5de6aa;
// The outline of the control that has the keyboard focus: the accent's hue, a token of its
// own so the focus can be told apart from a recommendation should the two ever differ.
inline constexpr QRgb focusRing = 0xff71f5da;
// What lies behind a modal sheet, dialog or alert is darkened by this.
inline constexpr QRgb scrim = 0x8c000000;
} // namespace colors

// `c` with its opacity multiplied by `opacity`.
QColor withOpacity(QRgb c, qreal opacity);

// The signal colour of a decision; `None` is muted text, not a signal colour.
QColor decisionColor(DecisionKind kind);

enum class TextStyle { Small, Body, BodyEmph, Title, Display, Mono };

// The design's "points" are logical pixels here, so every font has a pixel size.
QFont font(TextStyle style);
// The window's text font at a size and weight of the caller's own (pills, the wordmark).
QFont textFont(qreal pixelSize, QFont::Weight weight);

// Family names the fonts register under once loaded.
QString textFamily();
QString monoFamily();
QString symbolFamily();

// Registers the bundled text, monospaced and symbol fonts with the application. Returns
// false (and warns) when one of them could not be loaded; the window then falls back to
// whatever fontconfig offers. Safe to call more than once.
bool loadDesignFonts();

} // namespace tavik::design

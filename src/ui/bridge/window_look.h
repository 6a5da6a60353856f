#pragma once

// The look every window shares: the Fusion controls style over a dark palette built from
// the design's colours. Call before the first QML engine is created.

#include <QPalette>

class QQuickWindow;

namespace tavik {

// Sets the style and the application palette, and hands that palette to every Qt Quick
// window as it is shown: Quick Controls draw from their window's palette, which starts
// from the style's light one rather than the application's.
void applyWindowLook();

// Gives `window` the colours of `palette`, active and disabled.
void applyPaletteTo(QQuickWindow& window, const QPalette& palette);

} // namespace tavik

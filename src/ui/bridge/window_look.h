#pragma once

// The look every window shares: the Fusion controls style over a dark palette built from
// the design's colours. Call before the first QML engine is created.

namespace tavik {

void applyWindowLook();

} // namespace tavik

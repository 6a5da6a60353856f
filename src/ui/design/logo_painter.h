#pragma once

// The application's logo as vector artwork drawn from one length, the side of its square:
// a dark rounded tile with two soft mint glows, a fan of three photo cards and a small
// robot with one large eye. The same drawing makes the 16-pixel and the 1024-pixel icon
// and the wordmark's tile. Its colours are its own, not the design tokens.

#include <QRectF>

class QPainter;

namespace tavik::design {

// Draws the logo into the largest square that fits `area`, centred in it. The artwork is
// laid out on a 1024 x 1024 grid scaled to that square; the antenna's ball and the first
// glow reach beyond the square's top edge, so whoever shows the logo clips it.
void paintLogo(QPainter& painter, const QRectF& area);

} // namespace tavik::design

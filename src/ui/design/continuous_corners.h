#pragma once

// Rounded rectangles whose corners blend into the straight edges without a jump in
// curvature (the "continuous" corners of the design). QPainterPath::addRoundedRect joins
// a quarter circle to the edge, which shows as a visible kink on large tiles.

#include <QPainterPath>
#include <QRectF>

namespace tavik::design {

// A closed path around `rect` with corners of nominal `radius`. Each corner spreads
// over up to 1.6 x radius of its edges: a cubic that leaves the edge with zero curvature,
// a circular arc of the given radius and a mirrored cubic. The radius is clamped to half
// the shorter side, and the spread shrinks when the edges are too short for it, so a
// capsule (radius = half the height) keeps semicircular ends.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius);

// The capsule of `rect`: corners of half its shorter side.
QPainterPath continuousCapsule(const QRectF& rect);

} // namespace tavik::design

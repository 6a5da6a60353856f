#include "ui/design/continuous_corners.h"

#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>

namespace tavik::design {

namespace {

constexpr qreal kSmoothing = 0.6; // share of the corner's 90 degrees given to the transitions

struct Cubic {
    QPointF c1, c2, end;
};

// One corner in a frame of its own: the corner point at the origin, the shape's inside
// towards +x and +y, entered along the left edge (x = 0) going up and left along the top
// edge (y = 0) going right. Returns the start point and the cubics that follow it.
struct CornerShape {
    QPointF start;
    std::array<Cubic, 3> curves;
    int count = 0;
};

CornerShape cornerShape(qreal r, qreal halfSide)
{
    CornerShape shape;
    if (r <= 0) {
        shape.start = QPointF(0, 0);
        return shape;
    }
    // Shrink the smoothing until the corner's spread (1 + s) * r fits the edge.
    const qreal s = std::clamp(halfSide / r - 1.0, 0.0, kSmoothing);
    const qreal phi = s * M_PI / 4; // the turn each transition takes
    const qreal spread = (1 + s) * r;
    // Arc end points next to the left and the top edge.
    const QPointF arcStart(r - r * std::cos(phi), r - r * std::sin(phi));
    const QPointF arcEnd(r - r * std::sin(phi), r - r * std::cos(phi));
    const qreal arcAngle = M_PI / 2 - 2 * phi;
    const qreal k = 4.0 / 3.0 * std::tan(arcAngle / 4) * r;
    const QPointF tangentAtStart(std::sin(phi), -std::cos(phi));
    const QPointF tangentAtEnd(std::cos(phi), -std::sin(phi));

    shape.start = QPointF(0, spread);
    if (phi > 1e-6) {
        // The transition's inner handle sits where the arc's tangent meets the edge; its
        // outer handle is placed so the curvature at the arc equals 1 / r (for a cubic,
        // curvature at its end = 2/3 * |h1 x h2| / |h2|^3 with h the last two handle legs).
        const qreal t = r * std::tan(phi / 2);
        const qreal inner = r - r * std::sin(phi) + t * std::cos(phi);
        const qreal leg = 3 * t * t / (2 * r * std::sin(phi));
        shape.curves[shape.count++] = { QPointF(0, inner + leg), QPointF(0, inner), arcStart };
        shape.curves[shape.count++] = { arcStart + k * tangentAtStart, arcEnd - k * tangentAtEnd, arcEnd };
        shape.curves[shape.count++] = { QPointF(inner, 0), QPointF(inner + leg, 0), QPointF(spread, 0) };
    } else {
        shape.curves[shape.count++] = { arcStart + k * tangentAtStart, arcEnd - k * tangentAtEnd, arcEnd };
    }
    return shape;
}

} // namespace

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    const QRectF r = rect.normalized();
    const qreal halfSide = std::min(r.width(), r.height()) / 2;
    radius = std::clamp(radius, 0.0, halfSide);
    if (radius <= 0) {
        path.addRect(r);
        return path;
    }
    const CornerShape corner = cornerShape(radius, halfSide);
    // Clockwise on screen: top-left, top-right, bottom-right, bottom-left; each corner is
    // the canonical one turned by a further quarter turn about its own corner point.
    const std::array<QPointF, 4> points { r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft() };
    for (int i = 0; i < 4; ++i) {
        QTransform t;
        t.translate(points[i].x(), points[i].y());
        t.rotate(90.0 * i);
        const QPointF start = t.map(corner.start);
        if (i == 0)
            path.moveTo(start);
        else
            path.lineTo(start);
        for (int c = 0; c < corner.count; ++c) {
            const Cubic& cubic = corner.curves[c];
            path.cubicTo(t.map(cubic.c1), t.map(cubic.c2), t.map(cubic.end));
        }
    }
    path.closeSubpath();
    return path;
}

QPainterPath continuousCapsule(const QRectF& rect)
{
    return continuousRoundedRect(rect, std::min(rect.width(), rect.height()) / 2);
}

} // namespace tavik::design

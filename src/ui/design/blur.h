#pragma once

// Soft glows and shadows for the painters. Qt Quick 6.4 draws no blur effect under the
// software renderer, so the design's glows are painted: the shape goes into an offscreen
// layer, the layer is blurred with three box passes (close to a Gaussian) and drawn back.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <functional>

namespace tavik::design {

// Blurs a premultiplied ARGB32 image in place with three box blurs per axis whose
// combined spread matches a Gaussian of standard deviation `sigma` pixels.
void boxBlur(QImage& image, qreal sigma);

// The design gives blur and shadow radii; a radius r spreads like a Gaussian of sigma r / 2.
inline qreal sigmaForRadius(qreal radius)
{
    return radius / 2;
}

using PaintFn = std::function<void(QPainter&)>;

// Paints `content` (drawn by `paint` within `bounds`, in the painter's coordinates) over
// a shadow of it: the content's coverage filled with `color`, blurred by `radius` and
// moved by `offset`. A zero offset makes it a glow. The content is composited as one
// group, so overlapping parts of it do not darken the shadow twice.
void paintWithShadow(QPainter& painter, const QRectF& bounds, const PaintFn& paint, const QColor& color, qreal radius,
    QPointF offset = {});

// Paints only the shadow of `paint` (no content), as above.
void paintShadowOnly(QPainter& painter, const QRectF& bounds, const PaintFn& paint, const QColor& color, qreal radius,
    QPointF offset = {});

// Paints `paint` blurred by `radius`; the blur spreads beyond `bounds`.
void paintBlurred(QPainter& painter, const QRectF& bounds, const PaintFn& paint, qreal radius);

} // namespace tavik::design

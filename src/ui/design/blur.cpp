/*
 * Blurs painted shapes in software by rendering them into an offscreen device-pixel layer and
 * blurring that layer. paintWithShadow, paintShadowOnly and paintBlurred first turn a design
 * radius into a device sigma, scaled by the painter's transform. makeLayer then renders the paint
 * callback into a transparent premultiplied image that covers the bounds plus a 3-sigma margin.
 * For shadows, tinted recolours the shape's coverage. boxBlur then runs three box sizes, each as a
 * horizontal pass followed by a vertical one. drawLayer composites the result back with an
 * identity transform, at the layer's device origin.
 */
#include "ui/design/blur.h"

#include <QPaintDevice>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace tavik::design {

namespace {

// Box widths for three passes that together approximate a Gaussian of `sigma`
// (the usual split of the variance 12 sigma^2 / 3 between boxes of odd width).
std::array<int, 3> boxSizes(qreal sigma)
{
    // For example, sigma 2 gives ideal sqrt(17) ≈ 4.12, so lower is 4, made odd as 3, and upper is
    // 5. Then m = round((48 − 27 − 36 − 9) / −16) = 2, which gives sizes {3, 3, 5}.
    const qreal ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    int lower = int(std::floor(ideal));
    // Box widths must be odd so that each box is centred on its pixel.
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const qreal m
        = std::round((12.0 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9.0) / (-4.0 * lower - 4.0));
    std::array<int, 3> sizes {};
    for (int i = 0; i < 3; ++i)
        sizes[i] = std::max(1, i < m ? lower : upper);
    return sizes;
}

// One box pass over a line of `count` contiguous pixels into `dst`, whose pixels lie
// `stride` apart; beyond the ends the line reads as transparent.
void boxLine(const quint32* src, quint32* dst, int count, int stride, int half)
{
    const int width = 2 * half + 1;
    std::array<qint64, 4> sum {};
    // Each channel of the packed pixel is summed on its own. The sums are 64-bit, so long lines
    // cannot overflow.
    auto add = [&](quint32 px, int sign) {
        sum[0] += sign * qint64(px >> 24);
        sum[1] += sign * qint64((px >> 16) & 0xff);
        sum[2] += sign * qint64((px >> 8) & 0xff);
        sum[3] += sign * qint64(px & 0xff);
    };
    // This primes the window with pixels 0..half−1. The loop then adds pixel `half` before writing
    // output 0.
    for (int i = 0; i < std::min(half, count); ++i)
        add(src[i], 1);
    for (int i = 0; i < count; ++i) {
        const int in = i + half;
        // The pixel that has just left the window on the left; it is only subtracted once it
        // exists.
        const int out = i - half - 1;
        if (in < count)
            add(src[in], 1);
        if (out >= 0)
            add(src[out], -1);
        // Each sum is divided by the full width, rounding to nearest, even near the ends. Missing
        // neighbours therefore count as zero, and the edges fade towards transparent.
        auto channel = [&](int c) { return quint32((sum[c] + width / 2) / width); };
        // With a stride of 1 this writes a row; with the image's row stride it writes down a
        // column.
        dst[i * stride] = (channel(0) << 24) | (channel(1) << 16) | (channel(2) << 8) | channel(3);
    }
}

void boxPass(QImage& image, int size, bool horizontal)
{
    const int half = size / 2;
    if (half <= 0)
        return;
    const int w = image.width();
    const int h = image.height();
    auto* bits = reinterpret_cast<quint32*>(image.bits());
    // The stride is in pixels and includes any row padding, so rows are addressed by stride, not
    // by width.
    const int stride = image.bytesPerLine() / 4;
    // Each line is copied out first because boxLine writes its output in place. Reading the same
    // memory would pick up pixels that were already blurred when subtracting the trailing edge.
    std::vector<quint32> line(size_t(std::max(w, h)));
    if (horizontal) {
        for (int y = 0; y < h; ++y) {
            quint32* row = bits + qsizetype(y) * stride;
            std::copy(row, row + w, line.begin());
            boxLine(line.data(), row, w, 1, half);
        }
    } else {
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y)
                line[size_t(y)] = bits[qsizetype(y) * stride + x];
            boxLine(line.data(), bits + x, h, stride, half);
        }
    }
}

qreal deviceScale(const QTransform& t)
{
    // The square root of the absolute determinant gives the uniform scale factor. For example, a
    // scale of 2 has determinant 4, which gives 2, and rotation does not change it.
    return std::sqrt(std::abs(t.determinant()));
}

// A layer covering what `bounds` (in painter coordinates) reaches once blurred by `sigma`
// device pixels, cut to the device area the blur can still reach.
struct Layer {
    QImage image;
    QPoint origin;
};

Layer makeLayer(QPainter& painter, const QRectF& bounds, qreal sigma, const PaintFn& paint)
{
    const QTransform world = painter.worldTransform();
    // For example, sigma 4 gives a margin of 13 device pixels on every side.
    const qreal margin = std::ceil(3 * sigma) + 1;
    QRectF device = world.mapRect(bounds).adjusted(-margin, -margin, margin, margin);
    if (const QPaintDevice* target = painter.device()) {
        // Content that lies just off the device can still bleed onto it, so the layer is clipped
        // to the device grown by the same margin.
        const QRectF reach = QRectF(0, 0, target->width(), target->height()).adjusted(-margin, -margin, margin, margin);
        device = device.intersected(reach);
    }
    const QRect area = device.toAlignedRect();
    Layer layer;
    // When the area is empty the image stays null, and every caller checks for that before
    // blurring or drawing.
    if (area.isEmpty())
        return layer;
    layer.origin = area.topLeft();
    layer.image = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
    layer.image.fill(Qt::transparent);
    QPainter p(&layer.image);
    p.setRenderHints(painter.renderHints());
    // The world transform is followed by a shift, so the layer's pixel (0,0) lands on the device
    // pixel area.topLeft().
    p.setTransform(world * QTransform::fromTranslate(-area.left(), -area.top()));
    paint(p);
    return layer;
}

QImage tinted(const QImage& source, const QColor& color)
{
    QImage out = source;
    QPainter p(&out);
    // SourceIn keeps the source's alpha and replaces its colour, leaving the shape's coverage
    // filled with `color`.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), color);
    return out;
}

void drawLayer(QPainter& painter, const QImage& image, QPointF deviceOrigin)
{
    painter.save();
    // The layer is already in device pixels, so it is drawn with no transform and then the
    // caller's state is restored.
    painter.resetTransform();
    painter.drawImage(deviceOrigin, image);
    painter.restore();
}

void shadowPass(QPainter& painter, const QRectF& bounds, const PaintFn& paint, const QColor& color, qreal radius,
    QPointF offset, bool withContent)
{
    const qreal scale = deviceScale(painter.worldTransform());
    const qreal sigma = sigmaForRadius(radius) * scale;
    Layer layer = makeLayer(painter, bounds, sigma, paint);
    if (layer.image.isNull())
        return;
    QImage shadow = tinted(layer.image, color);
    boxBlur(shadow, sigma);
    // The offset is mapped as a vector: subtracting the mapped origin drops the translation but
    // keeps scale and rotation.
    const QPointF shift = painter.worldTransform().map(offset) - painter.worldTransform().map(QPointF());
    drawLayer(painter, shadow, QPointF(layer.origin) + shift);
    // The content is drawn unblurred, at the unshifted origin, on top of the shadow.
    if (withContent)
        drawLayer(painter, layer.image, layer.origin);
}

} // namespace

void boxBlur(QImage& image, qreal sigma)
{
    // Below a sigma of 0.3 the image is left unchanged.
    if (sigma < 0.3 || image.isNull())
        return;
    // Conversion is needed because boxLine reads each pixel as one 32-bit word with four 8-bit
    // channels.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int size : boxSizes(sigma)) {
        boxPass(image, size, true);
        boxPass(image, size, false);
    }
}

void paintWithShadow(
    QPainter& painter, const QRectF& bounds, const PaintFn& paint, const QColor& color, qreal radius, QPointF offset)
{
    shadowPass(painter, bounds, paint, color, radius, offset, true);
}

void paintShadowOnly(
    QPainter& painter, const QRectF& bounds, const PaintFn& paint, const QColor& color, qreal radius, QPointF offset)
{
    shadowPass(painter, bounds, paint, color, radius, offset, false);
}

void paintBlurred(QPainter& painter, const QRectF& bounds, const PaintFn& paint, qreal radius)
{
    // The sigma is derived exactly as in shadowPass, so a blur and a shadow of equal radius spread
    // alike.
    const qreal sigma = sigmaForRadius(radius) * deviceScale(painter.worldTransform());
    Layer layer = makeLayer(painter, bounds, sigma, paint);
    if (layer.image.isNull())
        return;
    boxBlur(layer.image, sigma);
    drawLayer(painter, layer.image, layer.origin);
}

} // namespace tavik::design

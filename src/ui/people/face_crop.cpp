#include "ui/people/face_crop.h"

#include <algorithm>
#include <cmath>

namespace tavik::FaceCrop {

namespace {

// A value that is not a number or negative counts as 0.
double nonNegative(double v)
{
    return std::isnan(v) || v < 0 ? 0.0 : v;
}

} // namespace

QRect cropRect(const std::optional<FaceBBox>& box, int width, int height)
{
    const QRect whole(0, 0, width, height);
    if (!box)
        return whole;
    const double left = nonNegative(box->x - 0.2 * box->w) * width;
    const double top = nonNegative(box->y - 0.2 * box->h) * height;
    double w = std::min(1.4 * box->w * width, width - left);
    double h = std::min(1.4 * box->h * height, height - top);
    if (std::isnan(w) || w < 1)
        w = 1;
    if (std::isnan(h) || h < 1)
        h = 1;
    // The tolerance keeps a product such as 0.48 x 3000 = 1440.0000000000002 on its pixel.
    constexpr double eps = 1e-6;
    const double x0 = std::floor(left + eps), y0 = std::floor(top + eps);
    const double x1 = std::ceil(left + w - eps), y1 = std::ceil(top + h - eps);
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return whole;
    const QRect rect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
    const QRect inside = rect.intersected(whole);
    return inside.isEmpty() ? whole : inside;
}

QSize outputSize(QSize crop, double displaySize)
{
    const int longer = std::max(crop.width(), crop.height());
    if (longer <= 0)
        return { 1, 1 };
    const double s = std::min(std::max(2.0 * displaySize, 1.0) / longer, 1.0);
    return { std::max(1, int(s * crop.width())), std::max(1, int(s * crop.height())) };
}

int decodeLongSide(const std::optional<FaceBBox>& box, double displaySize)
{
    if (!box)
        return int(std::ceil(std::max(2.0 * displaySize, 1.0)));
    // With a square face of side w·W = h·H, the crop's longer side is 1.4 times the box's
    // smaller normalised side times the photo's long side. Decoding for twice the display
    // size would make most faces of a 12-megapixel photo decode in full; the final scale
    // step fills in between.
    const double side = std::min(box->w, box->h);
    if (!(side > 0))
        return 0;
    const double need = std::ceil(std::max(displaySize, 1.0) / (1.4 * side));
    return need > 1e6 ? 0 : int(need);
}

namespace {

// The offset along one axis that puts `centre` (a fraction of the drawn length) at the
// middle of the frame, kept between the two ends where the picture still covers it.
double centredOffset(double centre, double drawn, double frame)
{
    return std::clamp(frame / 2 - centre * drawn, frame - drawn, 0.0);
}

} // namespace

QRectF placementInFrame(const std::optional<FaceBBox>& box, QSizeF picture, QSizeF frame)
{
    if (picture.width() <= 0 || picture.height() <= 0 || frame.width() <= 0 || frame.height() <= 0)
        return {};
    const double scale = std::max(frame.width() / picture.width(), frame.height() / picture.height());
    const double drawnW = picture.width() * scale, drawnH = picture.height() * scale;
    const double cx = box ? box->x + box->w / 2 : 0.5, cy = box ? box->y + box->h / 2 : 0.5;
    return { centredOffset(cx, drawnW, frame.width()), centredOffset(cy, drawnH, frame.height()), drawnW, drawnH };
}

QRectF outlineInFrame(const FaceBBox& box, QSizeF picture, QSizeF frame)
{
    const QRectF drawn = placementInFrame(box, picture, frame);
    if (drawn.isEmpty())
        return {};
    const QRectF face(drawn.x() + box.x * drawn.width(), drawn.y() + box.y * drawn.height(), box.w * drawn.width(),
        box.h * drawn.height());
    return face.intersected(QRectF(QPointF(0, 0), frame));
}

} // namespace tavik::FaceCrop

#pragma once

// The geometry of the people views' pictures: which pixels a face thumbnail cuts out, how far
// it is scaled, how large a photo must be decoded for it, and where a face box lands on a
// picture drawn aspect-filled into a frame.

#include "model/faces.h"

#include <QRect>
#include <QRectF>
#include <QSize>
#include <optional>

namespace tavik::FaceCrop {

// The face box widened by 20 % of its size on the left and top, 1.4 times its size, cut by
// the right and bottom borders, in whole pixels of a `width` x `height` bitmap; the whole
// bitmap without a box or when the box lies outside it.
QRect cropRect(const std::optional<FaceBBox>& box, int width, int height);

// The size a crop is scaled to: its longer side at most twice the display size, never
// enlarged, at least one pixel each way.
QSize outputSize(QSize crop, double displaySize);

// The smallest long side a photo can be decoded at for a crop: a face crop of at least the
// display size (a face box is taken as square in pixels), the whole photo at twice the
// display size, since a tile may draw it wider than its height. 0 when nothing smaller than
// the file's own size will do. The output is still cut down to at most twice the display size.
int decodeLongSide(const std::optional<FaceBBox>& box, double displaySize);

// Where a picture of `picture` pixels is drawn to fill a `frame` with its aspect ratio kept
// (the overflow cut away): moved so the face box's centre is as near the frame's centre as
// the picture allows while it still covers the frame; centred without a box. Empty when
// the picture has no size yet.
QRectF placementInFrame(const std::optional<FaceBBox>& box, QSizeF picture, QSizeF frame);

// Where the face box falls inside a `frame` on which the picture is drawn as
// `placementInFrame` places it, clipped to the frame. Empty when the picture has no size yet.
QRectF outlineInFrame(const FaceBBox& box, QSizeF picture, QSizeF frame);

} // namespace tavik::FaceCrop

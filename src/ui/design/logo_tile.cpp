/*
 * Paints the wordmark's tile: margin() pads the item so the glow fits around the tile, setIconSize
 * keeps the implicit size and repaint in step with the size, and paint draws the glow first, then
 * the logo clipped to the rounded tile.
 */
#include "ui/design/logo_tile.h"

#include "ui/design/blur.h"
#include "ui/design/continuous_corners.h"
#include "ui/design/logo_painter.h"
#include "ui/design/tokens.h"

#include <QPainter>
#include <cmath>

namespace tavik::design {

LogoTile::LogoTile(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    const qreal side = m_iconSize + 2 * margin();
    setImplicitSize(side, side);
}

qreal LogoTile::margin() const
{
    // Three blur sigmas of the glow radius, rounded up, plus one pixel of slack.
    return std::ceil(3 * sigmaForRadius(glowRadius())) + 1;
}

void LogoTile::setIconSize(qreal size)
{
    // Negative sizes and sizes fuzzily equal to the current one change nothing and emit nothing.
    if (qFuzzyCompare(size, m_iconSize) || size < 0)
        return;
    m_iconSize = size;
    const qreal side = m_iconSize + 2 * margin();
    setImplicitSize(side, side);
    update();
    Q_EMIT iconSizeChanged();
}

void LogoTile::paint(QPainter* painter)
{
    if (m_iconSize <= 0)
        return;
    // Offset by margin on both axes so the glow fits inside the item on the left and top too.
    const QRectF tile(margin(), margin(), m_iconSize, m_iconSize);
    const QPainterPath clip = continuousRoundedRect(tile, cornerRadius());
    painter->setRenderHint(QPainter::Antialiasing);
    // The glow is the shadow of the clipped tile, which is opaque wherever it is drawn.
    paintShadowOnly(
        *painter, tile, [&](QPainter& p) { p.fillPath(clip, Qt::black); }, withOpacity(colors::accent, 0.45),
        glowRadius());
    // The clip to the rounded tile cuts off the parts of the logo that reach past the square; save
    // and restore end it with the logo.
    painter->save();
    painter->setClipPath(clip);
    paintLogo(*painter, tile);
    painter->restore();
}

} // namespace tavik::design

/*
 * Paints a rounded rectangle with continuous corners, inset from the item's bounds, in one pass:
 * an optional glow behind it, then the fill, then an optional border on top. Every property setter
 * goes through assign(). That method repaints and emits the shared changed() signal only when the
 * new value differs, so setting a property to its current value costs nothing.
 */
#include "ui/design/smooth_rect.h"

#include "ui/design/blur.h"
#include "ui/design/continuous_corners.h"

#include <QPainter>

namespace tavik::design {

SmoothRect::SmoothRect(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

template <typename T> void SmoothRect::assign(T& field, const T& value)
{
    if (field == value)
        return;
    field = value;
    update();
    Q_EMIT changed();
}

void SmoothRect::setColor(const QColor& c)
{
    assign(m_color, c);
}
void SmoothRect::setBorderColor(const QColor& c)
{
    assign(m_borderColor, c);
}
void SmoothRect::setBorderWidth(qreal w)
{
    assign(m_borderWidth, w);
}
void SmoothRect::setRadius(qreal r)
{
    assign(m_radius, r);
}
void SmoothRect::setInset(qreal i)
{
    assign(m_inset, i);
}
void SmoothRect::setGlowColor(const QColor& c)
{
    assign(m_glowColor, c);
}
void SmoothRect::setGlowRadius(qreal r)
{
    assign(m_glowRadius, r);
}

void SmoothRect::paint(QPainter* painter)
{
    const QRectF shape = QRectF(0, 0, width(), height()).adjusted(m_inset, m_inset, -m_inset, -m_inset);
    if (shape.isEmpty())
        return;
    // A negative radius selects the capsule. Zero or a positive radius goes through
    // continuousRoundedRect.
    const QPainterPath path = m_radius < 0 ? continuousCapsule(shape) : continuousRoundedRect(shape, m_radius);
    painter->setRenderHint(QPainter::Antialiasing);
    // The glow is cast by the shape filled in black and painted before the fill, so the fill then
    // covers it inside the shape.
    if (m_glowRadius > 0 && m_glowColor.alpha() > 0) {
        paintShadowOnly(
            *painter, shape, [&](QPainter& p) { p.fillPath(path, Qt::black); }, m_glowColor, m_glowRadius);
    }
    painter->fillPath(path, m_color);
    if (m_borderWidth > 0 && m_borderColor.alpha() > 0) {
        // The pen is centred on the path, so half of the border width falls outside the shape, in
        // the inset margin.
        QPen pen(m_borderColor, m_borderWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        painter->strokePath(path, pen);
    }
}

} // namespace tavik::design

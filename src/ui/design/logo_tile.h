#pragma once

// The wordmark's tile: the logo clipped to a rounded square of side `iconSize` (corner
// radius 0.22 x iconSize) over an accent glow (opacity 0.45, radius 0.2 x iconSize). The
// glow reaches beyond the tile, so the item is larger than the tile by `margin` on every
// side; QML centres it on the tile's layout frame.

#include <QImage>
#include <QQuickPaintedItem>

namespace tavik::design {

class LogoTile : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(qreal iconSize READ iconSize WRITE setIconSize NOTIFY iconSizeChanged)
    Q_PROPERTY(qreal margin READ margin NOTIFY iconSizeChanged)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius NOTIFY iconSizeChanged)
    Q_PROPERTY(qreal glowRadius READ glowRadius NOTIFY iconSizeChanged)
public:
    explicit LogoTile(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;

    qreal iconSize() const { return m_iconSize; }
    void setIconSize(qreal size);
    qreal cornerRadius() const { return m_iconSize * 0.22; }
    qreal glowRadius() const { return m_iconSize * 0.2; }
    qreal margin() const;

Q_SIGNALS:
    void iconSizeChanged();

private:
    qreal m_iconSize = 110;
};

} // namespace tavik::design

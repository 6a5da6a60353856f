#pragma once

// A rounded rectangle with continuous corners for QML (Rectangle's corners are circular),
// optionally outlined and glowing. The glow needs room outside the shape, so the item can
// be laid out larger than the shape: `inset` is the margin between its bounds and the
// shape on every side.

#include <QColor>
#include <QQuickPaintedItem>

namespace tavik::design {

class SmoothRect : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY changed)
    Q_PROPERTY(qreal borderWidth READ borderWidth WRITE setBorderWidth NOTIFY changed)
    // Corner radius; a negative value makes a capsule (half the shorter side).
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY changed)
    Q_PROPERTY(qreal inset READ inset WRITE setInset NOTIFY changed)
    Q_PROPERTY(QColor glowColor READ glowColor WRITE setGlowColor NOTIFY changed)
    Q_PROPERTY(qreal glowRadius READ glowRadius WRITE setGlowRadius NOTIFY changed)
public:
    explicit SmoothRect(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;

    QColor color() const { return m_color; }
    void setColor(const QColor& c);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& c);
    qreal borderWidth() const { return m_borderWidth; }
    void setBorderWidth(qreal w);
    qreal radius() const { return m_radius; }
    void setRadius(qreal r);
    qreal inset() const { return m_inset; }
    void setInset(qreal i);
    QColor glowColor() const { return m_glowColor; }
    void setGlowColor(const QColor& c);
    qreal glowRadius() const { return m_glowRadius; }
    void setGlowRadius(qreal r);

Q_SIGNALS:
    void changed();

private:
    template <typename T> void assign(T& field, const T& value);

    QColor m_color = Qt::transparent;
    QColor m_borderColor = Qt::transparent;
    qreal m_borderWidth = 0;
    qreal m_radius = 0;
    qreal m_inset = 0;
    QColor m_glowColor = Qt::transparent;
    qreal m_glowRadius = 0;
};

} // namespace tavik::design

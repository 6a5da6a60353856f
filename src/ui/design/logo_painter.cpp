#include "ui/design/logo_painter.h"

#include "ui/design/blur.h"
#include "ui/design/continuous_corners.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace tavik::design {

namespace {

// Every length below is in units of the 1024 grid, centred on the logo's centre.
QColor rgb(qreal r, qreal g, qreal b, qreal a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// The mint of the robot and the glows (not the accent token).
QColor mint(qreal opacity = 1.0)
{
    return rgb(0.44, 0.96, 0.85, opacity);
}

QRectF centred(QPointF centre, qreal width, qreal height)
{
    return QRectF(centre.x() - width / 2, centre.y() - height / 2, width, height);
}

QPainterPath circle(QPointF centre, qreal diameter)
{
    QPainterPath path;
    path.addEllipse(centre, diameter / 2, diameter / 2);
    return path;
}

QLinearGradient vertical(const QRectF& r, const QColor& top, const QColor& bottom)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    return g;
}

void stroke(QPainter& p, const QPainterPath& path, const QColor& colour, qreal width)
{
    QPen pen(colour, width);
    pen.setJoinStyle(Qt::MiterJoin);
    p.strokePath(path, pen);
}

// A shape filled with `colour` that glows in `glow` of the given radius.
void glowingFill(QPainter& p, const QPainterPath& shape, const QColor& colour, const QColor& glow, qreal radius)
{
    paintWithShadow(
        p, shape.boundingRect(), [&](QPainter& q) { q.fillPath(shape, colour); }, glow, radius);
}

void background(QPainter& p)
{
    const QRectF square(-512, -512, 1024, 1024);
    QLinearGradient g(square.topLeft(), square.bottomRight());
    g.setColorAt(0, rgb(0.05, 0.08, 0.12));
    g.setColorAt(1, rgb(0, 0, 0));
    p.fillPath(continuousRoundedRect(square, 224), g);
}

void glows(QPainter& p)
{
    const QPainterPath first = circle(QPointF(-160, -160), 720);
    paintBlurred(
        p, first.boundingRect(), [&](QPainter& q) { q.fillPath(first, mint(0.32)); }, 240);
    const QPainterPath second = circle(QPointF(0, 200), 1100);
    paintBlurred(
        p, second.boundingRect(), [&](QPainter& q) { q.fillPath(second, mint(0.18)); }, 320);
}

void photoCard(QPainter& p, const QColor& fill, const QColor& tone)
{
    const QRectF card = centred(QPointF(), 360, 440);
    const QPainterPath outline = continuousRoundedRect(card, 56);
    p.fillPath(outline, fill);

    // The band along the bottom with a sun rising from its top edge, both clipped to the
    // band's own rounded shape.
    const QRectF band(card.left(), card.bottom() - 130, card.width(), 130);
    p.save();
    p.setClipPath(continuousRoundedRect(band, 56), Qt::IntersectClip);
    p.fillRect(band, QColor::fromRgbF(tone.redF(), tone.greenF(), tone.blueF(), 0.55f));
    p.fillPath(circle(band.center() + QPointF(-70, -70), 70), rgb(1, 1, 1, 0.85));
    p.restore();

    stroke(p, outline, rgb(1, 1, 1, 0.2), 4);
}

void photoFan(QPainter& p)
{
    struct Card {
        QColor fill, tone;
        qreal degrees;
        QPointF offset;
    };
    const Card cards[] = {
        { rgb(1.0, 0.71, 0.33), rgb(0.78, 0.45, 0.1), -14, QPointF(-150, 30) },
        { rgb(0.36, 0.83, 0.62), rgb(0.1, 0.42, 0.3), 0, QPointF(0, 0) },
        { rgb(0.36, 0.78, 1.0), rgb(0.05, 0.34, 0.55), 14, QPointF(150, 30) },
    };
    p.save();
    p.translate(0, 200);
    // The three cards cast one shadow together.
    const QRectF bounds = centred(QPointF(0, 15), 360 + 300 + 160, 440 + 30 + 100);
    paintWithShadow(
        p, bounds,
        [&](QPainter& q) {
            for (const Card& card : cards) {
                q.save();
                q.translate(card.offset);
                q.rotate(card.degrees);
                photoCard(q, card.fill, card.tone);
                q.restore();
            }
        },
        rgb(0, 0, 0, 0.45), 36, QPointF(0, 22));
    p.restore();
}

void arm(QPainter& p, qreal m)
{
    auto capsule = [&](QPointF centre, qreal width, qreal height, qreal degrees) {
        p.save();
        p.translate(centre);
        p.rotate(degrees);
        p.fillPath(continuousCapsule(centred(QPointF(), width, height)), mint());
        p.restore();
    };
    capsule(QPointF(m * 230, 110), 36, 220, m * 32);
    capsule(QPointF(m * 320, 230), 36, 200, -m * 18);
    glowingFill(p, circle(QPointF(m * 320, 320), 60), mint(), mint(0.7), 14);
}

void robot(QPainter& p)
{
    p.save();
    p.translate(0, -50);

    // Antenna: a glowing ball on a stick, stacked without spacing and centred at y -440.
    glowingFill(p, circle(QPointF(0, -485), 60), mint(), mint(), 30);
    p.fillRect(centred(QPointF(0, -410), 16, 90), mint(0.85));

    // Head, with a glow on its outline only.
    const QRectF head = centred(QPointF(0, -270), 480, 360);
    const QPainterPath headShape = continuousRoundedRect(head, 96);
    p.fillPath(headShape, vertical(head, rgb(0.1, 0.14, 0.18), rgb(0.04, 0.06, 0.08)));
    paintWithShadow(
        p, head, [&](QPainter& q) { stroke(q, headShape, mint(), 8); }, mint(0.7), 16);

    // Eye: disc, ring and a glowing pupil.
    const QPointF eye(0, -270);
    p.fillPath(circle(eye, 220), mint(0.18));
    stroke(p, circle(eye, 220), mint(), 8);
    glowingFill(p, circle(eye, 92), mint(), mint(), 36);

    // Torso and chest light.
    const QRectF torso = centred(QPointF(0, 60), 360, 280);
    const QPainterPath torsoShape = continuousRoundedRect(torso, 64);
    p.fillPath(torsoShape, vertical(torso, rgb(0.1, 0.14, 0.18), rgb(0.05, 0.07, 0.1)));
    stroke(p, torsoShape, mint(), 8);
    glowingFill(p, circle(QPointF(0, 50), 40), mint(), mint(), 18);

    arm(p, -1);
    arm(p, +1);
    p.restore();
}

void rim(QPainter& p)
{
    // Stroked inside the edge: the 2-unit line runs along a rectangle inset by 1.
    const QRectF inner = QRectF(-512, -512, 1024, 1024).adjusted(1, 1, -1, -1);
    stroke(p, continuousRoundedRect(inner, 223), rgb(1, 1, 1, 0.06), 2);
}

} // namespace

void paintLogo(QPainter& painter, const QRectF& area)
{
    const qreal side = std::min(area.width(), area.height());
    if (side <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(area.center());
    painter.scale(side / 1024, side / 1024);
    background(painter);
    glows(painter);
    photoFan(painter);
    robot(painter);
    rim(painter);
    painter.restore();
}

} // namespace tavik::design

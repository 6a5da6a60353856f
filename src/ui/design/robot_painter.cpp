#include "ui/design/robot_painter.h"

#include "ui/design/blur.h"
#include "ui/design/continuous_corners.h"
#include "ui/design/tokens.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <functional>

namespace tavik::design {

namespace {

constexpr qreal kLine = 1.5; // points, whatever the size

QColor accent(qreal opacity = 1.0)
{
    return withOpacity(colors::accent, opacity);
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

QPen outline(const QColor& colour, qreal width)
{
    QPen pen(colour, width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

void glowingFill(QPainter& p, const QPainterPath& shape, const QColor& colour, const QColor& glow, qreal radius)
{
    paintWithShadow(
        p, shape.boundingRect(), [&](QPainter& q) { q.fillPath(shape, colour); }, glow, radius);
}

// A pile of `count` cards, the top one drawn last, each 4 points above the one before.
void stack(QPainter& p, QPointF centre, qreal s, int count, const QColor& colour)
{
    for (int i = 0; i < count; ++i) {
        QColor c = colour;
        c.setAlphaF(colour.alphaF() * (0.6 + 0.06 * i));
        p.fillPath(continuousRoundedRect(centred(centre + QPointF(0, -4.0 * i), 0.2 * s, 0.04 * s), 1), c);
    }
}

void photoSprite(QPainter& p, QPointF centre, qreal s)
{
    const QPainterPath card = continuousRoundedRect(centred(centre, 0.14 * s, 0.1 * s), 2);
    paintWithShadow(
        p, card.boundingRect(),
        [&](QPainter& q) {
            q.fillPath(card, accent(0.85));
            q.strokePath(card, outline(QColor(255, 255, 255, 178), 0.5));
        },
        accent(0.6), 4);
}

void pilesAndConveyor(QPainter& p, qreal s, RobotAction action, const RobotPose& pose)
{
    stack(p, QPointF(-0.75 * s, 0.55 * s), s, 5, withOpacity(colors::textMuted, 0.55));
    stack(p, QPointF(0.75 * s, 0.55 * s), s, outputPileCount(action), accent(0.6));
    p.fillRect(centred(QPointF(0, 0.55 * s), 1.4 * s, 1), accent(0.2));
    if (photoVisible(pose.photoT))
        photoSprite(p, QPointF(photoX(action, pose.photoT) * s, 0.49 * s), s);
}

void arm(QPainter& p, qreal s, RobotAction action, const RobotPose& pose, RobotSide side)
{
    const qreal d = side == RobotSide::Left ? -1 : 1;
    // The arm's 0.1 s wide frame hangs from its top centre, which the offset puts at
    // (d x 0.3 s, 0.05 s - 0.13 s); the rotation turns it about that point.
    p.save();
    p.translate(d * 0.3 * s, 0.05 * s - 0.13 * s);
    p.rotate(baseArmRotation(action, side) + 12 * pose.armSwing * d);
    p.fillRect(centred(QPointF(0, 0.11 * s), 0.04 * s, 0.22 * s), accent(0.85));
    p.fillRect(centred(QPointF(d * 0.03 * s, 0.24 * s), 0.1 * s, 0.04 * s), accent(0.85));
    p.restore();
}

// The eye without its pupil; the pupil and its glow come from a sprite (RobotPainter).
void eye(QPainter& p, qreal s, const RobotPose& pose, const std::function<void(QPainter&)>& pupil)
{
    p.save();
    p.translate(0, -0.18 * s);
    p.scale(1, std::max(pose.blink, 0.001));
    p.fillPath(circle(QPointF(), 0.28 * s), accent(0.18));
    p.strokePath(circle(QPointF(), 0.28 * s), outline(accent(), kLine));
    {
        p.save();
        const qreal scale = 0.85 + 0.2 * pose.pulse;
        p.scale(scale, scale);
        pupil(p);
        p.restore();
    }
    p.save();
    p.setClipPath(circle(QPointF(), std::max(0.28 * s - 4, 0.0)), Qt::IntersectClip);
    p.fillRect(centred(QPointF(0, 0.14 * s * pose.scan), 0.28 * s, 1), accent(0.55));
    p.restore();
    p.restore();
}

void pupil(QPainter& p, qreal s)
{
    glowingFill(p, circle(QPointF(), 0.11 * s), accent(), accent(), 0.08 * s);
}

// Everything of the robot but its eye, which is drawn over it (the two do not overlap);
// the arms only when `withArms`.
void robotFrame(QPainter& p, qreal s, RobotAction action, const RobotPose& pose, bool withArms)
{
    // Antenna: the ball above the stem, their 0.16 s stack centred 0.55 s above.
    glowingFill(p, circle(QPointF(0, -0.6 * s), 0.06 * s), accent(), accent(), 0.05 * s);
    p.fillRect(centred(QPointF(0, -0.52 * s), 0.015 * s, 0.1 * s), accent(0.7));

    const QPainterPath head = continuousRoundedRect(centred(QPointF(0, -0.18 * s), 0.72 * s, 0.55 * s), 0.16 * s);
    paintWithShadow(
        p, head.boundingRect(), [&](QPainter& q) { q.strokePath(head, outline(accent(0.85), kLine)); }, accent(0.4), 4);

    const QPainterPath torso = continuousRoundedRect(centred(QPointF(0, 0.2 * s), 0.55 * s, 0.42 * s), 0.1 * s);
    p.strokePath(torso, outline(accent(0.7), kLine));

    const QColor led = ledColor(action);
    glowingFill(p, circle(QPointF(0, 0.18 * s), 0.06 * s), led, led, 0.05 * s);

    if (withArms) {
        arm(p, s, action, pose, RobotSide::Left);
        arm(p, s, action, pose, RobotSide::Right);
    }

    const qreal wheelX = (0.13 + 0.14) / 2 * s;
    for (qreal x : { -wheelX, wheelX })
        p.strokePath(circle(QPointF(x, 0.5 * s), 0.13 * s), outline(accent(0.7), kLine));
}

// The device pixels per point of the painter's current transform.
qreal deviceScaleOf(const QPainter& painter)
{
    return std::sqrt(std::abs(painter.worldTransform().determinant()));
}

// Renders `paint` (drawn around the origin, within `extent` points of it) at `scale` device
// pixels per point into a square image centred on the origin.
QImage renderSprite(qreal extent, qreal scale, const std::function<void(QPainter&)>& paint)
{
    const int side = int(std::ceil(2 * extent * scale)) + 2;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter q(&image);
    q.setRenderHint(QPainter::Antialiasing);
    q.translate(side / 2.0, side / 2.0);
    q.scale(scale, scale);
    paint(q);
    return image;
}

// Draws a sprite of renderSprite() centred on the painter's origin, at the painter's
// transform relative to the `scale` it was rendered at.
void drawSprite(QPainter& p, const QImage& sprite, qreal scale)
{
    p.save();
    p.scale(1 / scale, 1 / scale);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QPointF(-sprite.width() / 2.0, -sprite.height() / 2.0), sprite);
    p.restore();
}

} // namespace

QFont RobotPainter::captionFont()
{
    QFont f = textFont(11, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    return f;
}

QString RobotPainter::captionText(const QString& label)
{
    return label.toUpper();
}

void RobotPainter::paintGlow(QPainter& painter, qreal s, qreal pulse)
{
    const qreal scale = std::sqrt(std::abs(painter.worldTransform().determinant()));
    if (m_glow.isNull() || !qFuzzyCompare(m_glowSize, s) || !qFuzzyCompare(m_glowScale, scale)) {
        // Rendered at full opacity around its own centre, in device pixels.
        const qreal sigma = sigmaForRadius(0.45 * s) * scale;
        const int side = int(std::ceil(1.1 * s * scale + 6 * sigma + 2));
        m_glow = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        m_glow.fill(Qt::transparent);
        {
            QPainter p(&m_glow);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(accent());
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(side / 2.0, side / 2.0), 0.55 * s * scale, 0.55 * s * scale);
        }
        boxBlur(m_glow, sigma);
        m_glowSize = s;
        m_glowScale = scale;
    }
    painter.save();
    const QPointF centre = painter.worldTransform().map(QPointF());
    painter.resetTransform();
    painter.setOpacity(painter.opacity() * (0.3 + 0.2 * pulse));
    painter.drawImage(centre - QPointF(m_glow.width() / 2.0, m_glow.height() / 2.0), m_glow);
    painter.restore();
}

void RobotPainter::paintRobot(QPainter& painter, qreal s, RobotAction action, const RobotPose& pose)
{
    // The frame of the robot changes only with the action (and, while working, with its
    // swinging arms, which are drawn live), so it is rendered once per action; the pupil's
    // glow is a sprite too. A frame then costs two image draws and a few plain shapes
    // instead of five blurs.
    const qreal scale = deviceScaleOf(painter);
    const bool armsMove = isWorking(action);
    if (m_frame.isNull() || !qFuzzyCompare(m_frameSize, s) || !qFuzzyCompare(m_frameScale, scale)
        || m_frameAction != action) {
        // The frame reaches 0.7 s from the centre (antenna, wheels, the raised arms of done),
        // its glows a little beyond.
        m_frame = renderSprite(
            0.75 * s + 12, scale, [&](QPainter& q) { robotFrame(q, s, action, RobotPose {}, !armsMove); });
        m_pupil = renderSprite(0.055 * s + 3 * 0.08 * s + 2, scale, [&](QPainter& q) { pupil(q, s); });
        m_frameSize = s;
        m_frameScale = scale;
        m_frameAction = action;
    }
    drawSprite(painter, m_frame, scale);
    if (armsMove) {
        arm(painter, s, action, pose, RobotSide::Left);
        arm(painter, s, action, pose, RobotSide::Right);
    }
    eye(painter, s, pose, [&](QPainter& q) { drawSprite(q, m_pupil, scale); });
}

void RobotPainter::paintScene(QPainter& painter, QPointF centre, qreal s, RobotAction action, const RobotPose& pose)
{
    if (s <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(centre);
    paintGlow(painter, s, pose.pulse);
    if (isWorking(action))
        pilesAndConveyor(painter, s, action, pose);
    painter.save();
    painter.translate(0, pose.bob * s);
    paintRobot(painter, s, action, pose);
    painter.restore();
    painter.restore();
}

void RobotPainter::paintCaption(
    QPainter& painter, qreal centreX, qreal top, const QString& label, const RobotPose& pose)
{
    const QString text = captionText(label);
    if (text.isEmpty())
        return;
    const QFont font = captionFont();
    const QFontMetricsF metrics(font);
    const qreal width = metrics.horizontalAdvance(text);
    painter.save();
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(colors::textMuted));
    painter.setOpacity(painter.opacity() * (0.6 + 0.4 * pose.pulse));
    painter.drawText(QPointF(centreX - width / 2, top + metrics.ascent()), text);
    painter.restore();
}

} // namespace tavik::design

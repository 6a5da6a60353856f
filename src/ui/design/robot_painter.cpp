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

// The eye's disc and ring, around the origin.
void eyeBall(QPainter& p, qreal s)
{
    p.fillPath(circle(QPointF(), 0.28 * s), accent(0.18));
    p.strokePath(circle(QPointF(), 0.28 * s), outline(accent(), kLine));
}

// The scan line at `scan` (-1 top, 1 bottom), around the eye's centre: the part of a 1-point
// line across the eye that lies inside the disc shrunk by 2 points, drawn as the chord of
// that circle at the line's middle.
void scanLine(QPainter& p, qreal s, qreal scan)
{
    const qreal r = std::max(0.28 * s - 4, 0.0) / 2;
    const qreal y = 0.14 * s * scan;
    if (std::abs(y) >= r)
        return;
    const qreal half = std::min(std::sqrt(r * r - y * y), 0.14 * s);
    p.fillRect(QRectF(-half, y - 0.5, 2 * half, 1), accent(0.55));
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

qreal RobotPainter::bodyExtent(qreal s)
{
    // The frame reaches 0.7 s from the centre (antenna, wheels, the raised arms of done),
    // its glows a little beyond.
    return 0.75 * s + 12;
}

qreal RobotPainter::eyeExtent(qreal s)
{
    // The pupil's glow reaches three radii of its blur beyond the pupil, beyond the disc.
    return 0.055 * s + 3 * 0.08 * s + 3;
}

const QImage& RobotPainter::glowImage(qreal s, qreal scale)
{
    if (!m_glow.isNull() && qFuzzyCompare(m_glowSize, s) && qFuzzyCompare(m_glowScale, scale))
        return m_glow;
    // Rendered at full opacity around its own centre, in device pixels.
    const qreal sigma = sigmaForRadius(0.45 * s) * scale;
    const int side = int(std::ceil(1.1 * s * scale + 6 * sigma + 2)) | 1;
    QImage glow(side, side, QImage::Format_ARGB32_Premultiplied);
    glow.fill(Qt::transparent);
    {
        QPainter p(&glow);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(accent());
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(side / 2.0, side / 2.0), 0.55 * s * scale, 0.55 * s * scale);
    }
    boxBlur(glow, sigma);
    // The blur's outer ring is so faint that at the glow's opacity (at most a half) it
    // rounds to nothing on screen; cut it off, the same on every side so the centre stays.
    constexpr int kFaintest = 3;
    int cut = 0;
    const auto rowShows = [&](int y) {
        const auto* line = reinterpret_cast<const QRgb*>(glow.constScanLine(y));
        for (int x = 0; x < side; ++x)
            if (qAlpha(line[x]) >= kFaintest)
                return true;
        return false;
    };
    // The glow is round: its top row is as faint as its outermost column.
    while (cut < side / 2 && !rowShows(cut))
        ++cut;
    m_glow = cut > 0 ? glow.copy(cut, cut, side - 2 * cut, side - 2 * cut) : glow;
    m_glowSize = s;
    m_glowScale = scale;
    return m_glow;
}

void RobotPainter::drawCentred(QPainter& painter, QPointF centre, const QImage& image)
{
    painter.save();
    const QPointF device = painter.worldTransform().map(centre);
    painter.resetTransform();
    painter.drawImage(
        QPoint(qRound(device.x() - image.width() / 2.0), qRound(device.y() - image.height() / 2.0)), image);
    painter.restore();
}

void RobotPainter::renderSprites(qreal s, qreal scale, RobotAction action)
{
    // The frame of the robot changes only with the action (and, while working, with its
    // swinging arms, which are drawn live), so it is rendered once per action: a frame
    // costs an image copy instead of four blurs.
    if (!m_frame.isNull() && qFuzzyCompare(m_frameSize, s) && qFuzzyCompare(m_frameScale, scale)
        && m_frameAction == action)
        return;
    m_frame = renderSprite(
        bodyExtent(s), scale, [&](QPainter& q) { robotFrame(q, s, action, RobotPose {}, !isWorking(action)); });
    m_frameSize = s;
    m_frameScale = scale;
    m_frameAction = action;
}

void RobotPainter::paintWorking(QPainter& painter, QPointF centre, qreal s, RobotAction action, const RobotPose& pose)
{
    if (s <= 0 || !isWorking(action))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(centre);
    pilesAndConveyor(painter, s, action, pose);
    painter.restore();
}

void RobotPainter::paintBody(QPainter& painter, QPointF centre, qreal s, RobotAction action, const RobotPose& pose)
{
    if (s <= 0)
        return;
    renderSprites(s, deviceScaleOf(painter), action);
    drawCentred(painter, centre, m_frame);
    if (isWorking(action)) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(centre);
        arm(painter, s, action, pose, RobotSide::Left);
        arm(painter, s, action, pose, RobotSide::Right);
        painter.restore();
    }
}

const QImage& RobotPainter::pupilSprite(qreal s, qreal scale, qreal pulse)
{
    // The pupil breathes by 0.85 + 0.2 x pulse; sprites a fiftieth of that apart differ by
    // a tenth of a pixel at the hub's size.
    const int level = std::clamp(int(std::lround(pulse * kPupilLevels)), 0, kPupilLevels);
    QImage& sprite = m_pupils[size_t(level)];
    if (sprite.isNull()) {
        const qreal k = 0.85 + 0.2 * level / kPupilLevels;
        sprite = renderSprite(k * (0.055 * s + 3 * 0.08 * s) + 2, scale, [&](QPainter& q) {
            q.scale(k, k);
            pupil(q, s);
        });
    }
    return sprite;
}

void RobotPainter::paintEye(QPainter& painter, QPointF centre, qreal s, const RobotPose& pose)
{
    if (s <= 0)
        return;
    const qreal scale = deviceScaleOf(painter);
    if (m_eyeBall.isNull() || !qFuzzyCompare(m_eyeSize, s) || !qFuzzyCompare(m_eyeScale, scale)) {
        m_eyeBall = renderSprite(0.14 * s + 2, scale, [&](QPainter& q) { eyeBall(q, s); });
        for (QImage& sprite : m_pupils)
            sprite = QImage();
        m_eyeSize = s;
        m_eyeScale = scale;
    }
    const QImage& pupil = pupilSprite(s, scale, pose.pulse);
    painter.save();
    if (pose.blink >= 1) {
        // Open, the eye is two copied pictures and the line.
        drawCentred(painter, centre, m_eyeBall);
        drawCentred(painter, centre, pupil);
        painter.translate(centre);
    } else {
        // Closing and opening (a fifth of a second), the pictures are squeezed as a whole;
        // filtered, their own smooth edges need no antialiasing of the squeezed rectangle.
        painter.translate(centre);
        painter.scale(1, std::max(pose.blink, 0.001));
        painter.setRenderHint(QPainter::Antialiasing, false);
        drawSprite(painter, m_eyeBall, scale);
        drawSprite(painter, pupil, scale);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    scanLine(painter, s, pose.scan);
    painter.restore();
}

void RobotPainter::paintCaption(QPainter& painter, qreal centreX, qreal top, const QString& label)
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
    painter.drawText(QPointF(centreX - width / 2, top + metrics.ascent()), text);
    painter.restore();
}

} // namespace tavik::design

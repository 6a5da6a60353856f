#pragma once

// Draws the parts of the mascot's figure for one moment of its motion: the breathing glow,
// the working scene (two piles, a conveyor and a travelling photo card), the robot's body
// and its eye, and the caption. Each part is an item of its own (TavikRobot), so a frame
// repaints only the parts that moved; the glow and the body are images rendered once and
// drawn on whole device pixels, which the raster engine copies without filtering.
// Lengths are fractions of the size s; line widths, the scan line, the conveyor and the
// small shadows keep fixed sizes in points, so tiny mascots stay crisp.

#include "ui/design/robot_motion.h"

#include <QFont>
#include <QImage>
#include <QPointF>
#include <QString>
#include <array>

class QPainter;

namespace tavik::design {

class RobotPainter {
public:
    // The scene is 1.7 s wide and 1.5 s high; the caption sits 12 points below it.
    static constexpr qreal kSceneWidth = 1.7;
    static constexpr qreal kSceneHeight = 1.5;
    static constexpr qreal kCaptionSpacing = 12;

    static QFont captionFont();
    // The caption as shown: the label in upper case, whatever the user's language.
    static QString captionText(const QString& label);

    // How far each part reaches from its centre, in points (its item is twice as wide).
    static qreal bodyExtent(qreal size);
    static qreal eyeExtent(qreal size);

    // The glow at full opacity (its breathing is the opacity it is drawn with), in device
    // pixels at `scale` per point, cut to the pixels that show.
    const QImage& glowImage(qreal size, qreal scale);
    // Paints `image` centred on `centre` on whole device pixels, without filtering.
    static void drawCentred(QPainter& painter, QPointF centre, const QImage& image);

    // The working scene (the piles, the conveyor and the card), the scene centred on `centre`.
    void paintWorking(QPainter& painter, QPointF centre, qreal size, RobotAction action, const RobotPose& pose);
    // The robot without its eye (while working with its swinging arms), centred on `centre`.
    void paintBody(QPainter& painter, QPointF centre, qreal size, RobotAction action, const RobotPose& pose);
    // The eye (disc, ring, pupil and scan line), centred on `centre`.
    void paintEye(QPainter& painter, QPointF centre, qreal size, const RobotPose& pose);
    // Paints the caption at full opacity (its breathing is the opacity it is drawn with),
    // centred horizontally on `centreX` with its top at `top`.
    void paintCaption(QPainter& painter, qreal centreX, qreal top, const QString& label);

private:
    static constexpr int kPupilLevels = 10;
    void renderSprites(qreal size, qreal scale, RobotAction action);
    const QImage& pupilSprite(qreal size, qreal scale, qreal pulse);

    // The blurred glow depends only on the size and the device scale; the pulse only
    // changes its opacity, so it is rendered once.
    QImage m_glow;
    qreal m_glowSize = 0;
    qreal m_glowScale = 0;
    // The robot without its eye (and, while working, without its arms), for one size,
    // device scale and action.
    QImage m_frame;
    // The eye's disc and ring, and its pupil with its glow at each level of its breathing.
    QImage m_eyeBall;
    std::array<QImage, kPupilLevels + 1> m_pupils;
    qreal m_eyeSize = 0;
    qreal m_eyeScale = 0;
    qreal m_frameSize = 0;
    qreal m_frameScale = 0;
    RobotAction m_frameAction = RobotAction::Idle;
};

} // namespace tavik::design

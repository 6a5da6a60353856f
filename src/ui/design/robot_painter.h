#pragma once

// Draws the mascot's figure for one moment of its motion: the breathing glow, the working
// scene (two piles, a conveyor and a travelling photo card) and the robot. The sparkles of
// done are items of their own over it (TavikRobot), so their burst repaints only them.
// Lengths are fractions of the size s; line widths, the scan line, the conveyor and the
// small shadows keep fixed sizes in points, so tiny mascots stay crisp.

#include "ui/design/robot_motion.h"

#include <QFont>
#include <QImage>
#include <QPointF>
#include <QString>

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

    // Paints the scene centred on `centre`.
    void paintScene(QPainter& painter, QPointF centre, qreal size, RobotAction action, const RobotPose& pose);
    // Paints the caption centred horizontally on `centreX` with its top at `top`.
    void paintCaption(QPainter& painter, qreal centreX, qreal top, const QString& label, const RobotPose& pose);

private:
    void paintGlow(QPainter& painter, qreal size, qreal pulse);
    void paintRobot(QPainter& painter, qreal size, RobotAction action, const RobotPose& pose);

    // The blurred glow depends only on the size and the device scale; the pulse only
    // changes its opacity, so it is rendered once.
    QImage m_glow;
    qreal m_glowSize = 0;
    qreal m_glowScale = 0;
    // The robot without its eye (and, while working, without its arms), and the pupil with
    // its glow, for one size, device scale and action.
    QImage m_frame;
    QImage m_pupil;
    qreal m_frameSize = 0;
    qreal m_frameScale = 0;
    RobotAction m_frameAction = RobotAction::Idle;
};

} // namespace tavik::design

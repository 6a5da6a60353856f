#pragma once

// The animated mascot for QML (`TavikRobot` under "Tavik.Core"): a line-drawn robot that
// shows what the application is doing. While it is shown it runs one pair of timers (the
// scan sweep every 1.6 s and the blink every 4.0 s) and a frame ticker. The ticker redraws
// the figure and moves the sparkle dots of done each only as often as its own motion needs
// (RobotMotion::nextFrameDelayMs, per RobotLayer), on frames the two layers share
// (RobotFrames). The figure is made of parts (RobotPart), each an item of its own placed on
// whole device pixels: a figure frame repaints only the parts that moved a step, mostly the
// small eye, fades the glow and the caption by their items' opacity and moves the hovering
// body as it is. The renderer then redraws a few small rectangles instead of the whole
// mascot and what lies under its glow, and copies the parts' pictures without filtering;
// each frame still costs a wake-up of the process and its renderer. All three
// stop when it is hidden, leaves its window, its window is hidden or minimised, or its
// window has not been active for a while (RobotRest), and when it is destroyed; they
// start afresh when it moves again. The clock can be replaced, so tests decide what time
// it is.
//
// Layout: the scene is 1.7 x 1.5 `size`; with a label (an empty text counts) the caption
// and 12 points of spacing go below it, and the item is as wide as the wider of the two.
// The glow and the shadows reach beyond that frame, so the parts are child items that
// overhang it.

#include "ui/design/robot_motion.h"
#include "ui/design/robot_painter.h"

#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QTimer>
#include <QVariant>
#include <array>
#include <functional>

namespace tavik::design {

class TavikRobot;

// One painted part of the figure: the glow, the working scene, the body, the eye or the
// caption, drawn as the robot last decided it (TavikRobot::drawnPose).
class RobotCanvas : public QQuickPaintedItem {
    Q_OBJECT
public:
    enum class Kind { Glow, Working, Body, Eye, Caption };
    RobotCanvas(TavikRobot* robot, QQuickItem* parent, Kind kind);
    Kind kind() const { return m_kind; }
    void paint(QPainter* painter) override;

private:
    TavikRobot* m_robot;
    Kind m_kind;
};

// One sparkle dot, painted once; the robot moves it and fades it through its parent.
class SparkleDot : public QQuickPaintedItem {
    Q_OBJECT
public:
    // Its side: the dot and a pixel of room for the smoothing of its edge.
    static constexpr qreal kSide = kSparkleDiameter + 2;
    explicit SparkleDot(QQuickItem* parent);
    void paint(QPainter* painter) override;
};

class TavikRobot : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged)
    // A text, or undefined for no caption.
    Q_PROPERTY(QVariant label READ label WRITE setLabel RESET resetLabel NOTIFY labelChanged)
    Q_PROPERTY(Action action READ action WRITE setAction NOTIFY actionChanged)
    Q_PROPERTY(bool animating READ animating NOTIFY animatingChanged)
public:
    enum class Action { Idle, Scanning, Classifying, Applying, Done };
    Q_ENUM(Action)

    using Clock = std::function<qint64()>; // milliseconds, monotonic

    explicit TavikRobot(QQuickItem* parent = nullptr);
    ~TavikRobot() override;

    qreal size() const { return m_size; }
    void setSize(qreal size);
    QVariant label() const { return m_label; }
    void setLabel(const QVariant& label);
    void resetLabel() { setLabel(QVariant()); }
    bool hasLabel() const { return m_label.isValid() && !m_label.isNull(); }
    Action action() const { return m_action; }
    void setAction(Action action);
    // True while the timers run (the mascot is shown).
    bool animating() const { return m_shown; }

    // For tests: the time source, and the timers as they are now.
    void setClock(Clock clock);
    const QTimer& scanTimer() const { return m_scanTimer; }
    const QTimer& blinkTimer() const { return m_blinkTimer; }
    const QTimer& frameTimer() const { return m_frameTimer; }
    const QTimer& restTimer() const { return m_restTimer; }
    // Decides again whether the mascot moves; its window's signals and the rest timer call
    // it, tests call it after moving the clock.
    void updateShown();
    // Draws the layers that are due and sets the ticker for the next one; the ticker calls
    // it, tests call it after moving the clock.
    void drawFrame();
    // The dots of done, and the item that holds (and fades) them; hidden between bursts and
    // in other actions.
    const QList<QQuickItem*>& sparkleDots() const { return m_sparkleDots; }
    const QQuickItem* sparkleField() const { return m_sparkleField; }
    // How many times each layer was drawn since the mascot was made.
    int figureFrames() const { return m_figureFrames; }
    int sparkleFrames() const { return m_sparkleFrames; }
    // How many times a part was redrawn (repainted, faded or moved) since the mascot was made.
    int partUpdates(RobotPart part) const { return m_partUpdates[size_t(part)]; }
    // The painted parts.
    RobotCanvas* canvas(RobotCanvas::Kind kind) const { return m_canvases[size_t(kind)]; }
    // The look of `part` as it was last drawn.
    const RobotPose& drawnPose(RobotPart part) const { return m_partPlan.drawn(part); }
    // Draws every part again at the clock's time (tests, after moving the clock).
    void redrawAll();
    RobotPose pose() const { return m_motion.pose(m_clock()); }
    RobotAction motionAction() const { return m_motion.action(); }

Q_SIGNALS:
    void sizeChanged();
    void labelChanged();
    void actionChanged();
    void animatingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    friend class RobotCanvas;

    void windowChanged(QQuickWindow* window);
    void windowActivityChanged();
    // Draws the figure now (the scan or the blink started; the action changed) and the
    // sparkles too when `sparkles`, then whatever else is due.
    void drawNow(bool sparkles);
    void placeSparkles(qint64 nowMs);
    // Redraws the parts of the figure that moved a step since they were drawn (all when
    // `all`).
    void drawParts(qint64 nowMs, bool all);
    void applyPart(RobotPart part, const RobotPose& pose);
    // Sizes and places the parts on whole device pixels of the window.
    void placeParts();
    QPointF aligned(QPointF local, QSizeF size) const;
    qreal devicePixelRatio() const;
    QPointF sceneCentre() const;
    void animate();
    void stop();
    void relayout();
    qreal captionHeight() const;
    qreal captionWidth() const;

    qreal m_size = 70;
    QVariant m_label;
    Action m_action = Action::Idle;
    bool m_shown = false;
    Clock m_clock;
    RobotMotion m_motion;
    QTimer m_scanTimer;
    QTimer m_blinkTimer;
    QTimer m_frameTimer;
    QTimer m_restTimer; // the end of the grace time after the window lost the focus
    RobotParts m_partPlan;
    std::array<int, kRobotPartCount> m_partUpdates {};
    RobotAction m_drawnAction = RobotAction::Idle;
    RobotPainter m_painter;
    std::array<RobotCanvas*, 5> m_canvases {};
    QQuickItem* m_hover = nullptr; // carries the body and the eye as the robot hovers
    QPointF m_placedAt { qQNaN(), qQNaN() }; // the scene position the parts were placed for
    qreal m_placedRatio = 0;
    QQuickItem* m_sparkleField = nullptr;
    QList<QQuickItem*> m_sparkleDots;
    RobotFrames m_frames;
    int m_figureFrames = 0;
    int m_sparkleFrames = 0;
    QList<QMetaObject::Connection> m_windowSignals;
    bool m_windowActive = false;
    qint64 m_inactiveSince = 0;
};

} // namespace tavik::design

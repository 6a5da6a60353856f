/*
 * Drives the mascot item. TavikRobot owns the motion model, the part plan, the frame planner and
 * the painter, plus child RobotCanvas items that call back into it to paint one part each from the
 * pose last drawn. Visibility changes of the item and of its window feed updateShown(), which
 * starts the motion and its timers through animate() or stops them. The scan timer, the blink
 * timer and the single-shot frame ticker all end in drawFrame(). It re-places the parts if the
 * mascot left its pixel grid, updates only the figure parts and sparkles that are due, and arms
 * the ticker for the next frame.
 */
#include "ui/design/tavik_robot.h"

#include "ui/design/tokens.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPainter>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>

namespace tavik::design {

namespace {

// Milliseconds since the first call, from one monotonic timer started lazily on that call. Every
// robot on the default clock shares this origin.
qint64 steadyMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

RobotAction toMotion(TavikRobot::Action action)
{
    // Converts through the integer, so both enums must list their actions in the same order.
    return RobotAction(int(action));
}

} // namespace

RobotCanvas::RobotCanvas(TavikRobot* robot, QQuickItem* parent, Kind kind)
    : QQuickPaintedItem(parent)
    , m_robot(robot)
    , m_kind(kind)
{
    setAntialiasing(true);
}

void RobotCanvas::paint(QPainter* painter)
{
    const qreal s = m_robot->m_size;
    // Every part is centred on its item, but the caption, which hangs from its top.
    const QPointF centre(width() / 2, height() / 2);
    RobotPainter& parts = m_robot->m_painter;
    const RobotAction action = m_robot->m_drawnAction;
    switch (m_kind) {
    case Kind::Glow:
        // The device scale comes from the painter's transform: the square root of its
        // determinant's magnitude. For example, a uniform 2x transform has determinant 4 and gives
        // 2.
        RobotPainter::drawCentred(
            *painter, centre, parts.glowImage(s, std::sqrt(std::abs(painter->worldTransform().determinant()))));
        break;
    case Kind::Working:
        parts.paintWorking(*painter, centre, s, action, m_robot->drawnPose(RobotPart::Working));
        break;
    case Kind::Body:
        // The body follows the Working pose, whose arms swing; the hover moves its parent item
        // instead of repainting it.
        parts.paintBody(*painter, centre, s, action, m_robot->drawnPose(RobotPart::Working));
        break;
    case Kind::Eye:
        parts.paintEye(*painter, centre, s, m_robot->drawnPose(RobotPart::Eye));
        break;
    case Kind::Caption:
        // An empty text still counts as a label and gets a caption.
        if (m_robot->hasLabel())
            parts.paintCaption(*painter, width() / 2, 0, m_robot->m_label.toString());
        break;
    }
}

SparkleDot::SparkleDot(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setSize(QSizeF(kSide, kSide));
}

void SparkleDot::paint(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor::fromRgba(colors::mint));
    painter->drawEllipse(QPointF(kSide / 2, kSide / 2), kSparkleDiameter / 2, kSparkleDiameter / 2);
}

TavikRobot::TavikRobot(QQuickItem* parent)
    : QQuickItem(parent)
    , m_clock(steadyMs)
{
    // The scan and blink timers repeat at their periods. The frame ticker is single-shot and
    // precise because drawFrame() arms it again with each computed delay.
    m_scanTimer.setInterval(RobotMotion::kScanPeriodMs);
    m_blinkTimer.setInterval(RobotMotion::kBlinkPeriodMs);
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    m_restTimer.setSingleShot(true);
    connect(&m_scanTimer, &QTimer::timeout, this, [this] {
        m_motion.scanFired(m_clock());
        drawNow(false);
    });
    connect(&m_blinkTimer, &QTimer::timeout, this, [this] {
        m_motion.blinkFired(m_clock());
        drawNow(false);
    });
    connect(&m_frameTimer, &QTimer::timeout, this, &TavikRobot::drawFrame);
    connect(&m_restTimer, &QTimer::timeout, this, &TavikRobot::updateShown);
    // Back to front: the glow, the working scene, the hovering body with its eye, the
    // caption, and the sparkles as the top layer of the scene.
    using Kind = RobotCanvas::Kind;
    // Children are stacked in creation order, so this order sets the layering.
    m_canvases[size_t(Kind::Glow)] = new RobotCanvas(this, this, Kind::Glow);
    m_canvases[size_t(Kind::Working)] = new RobotCanvas(this, this, Kind::Working);
    // Body and eye sit in one parent, so a single setY on it moves both as the robot hovers.
    m_hover = new QQuickItem(this);
    m_canvases[size_t(Kind::Body)] = new RobotCanvas(this, m_hover, Kind::Body);
    m_canvases[size_t(Kind::Eye)] = new RobotCanvas(this, m_hover, Kind::Eye);
    m_canvases[size_t(Kind::Caption)] = new RobotCanvas(this, this, Kind::Caption);
    m_sparkleField = new QQuickItem(this);
    // Stays hidden until a pose says the robot is sparkling.
    m_sparkleField->setVisible(false);
    for (int i = 0; i < kSparkleCount; ++i)
        m_sparkleDots.append(new SparkleDot(m_sparkleField));
    relayout();
    // Given a parent at construction, the scene change happened before this class's
    // itemChange() could see it.
    windowChanged(window());
}

TavikRobot::~TavikRobot()
{
    // The window's connections are cut before stopping, so the window's signals no longer reach
    // this object while it is destroyed.
    for (const auto& c : std::as_const(m_windowSignals))
        disconnect(c);
    stop();
}

void TavikRobot::setClock(Clock clock)
{
    // A null clock falls back to the default clock, since every timer handler calls m_clock.
    m_clock = clock ? std::move(clock) : Clock(steadyMs);
}

void TavikRobot::setSize(qreal size)
{
    // Negative sizes clamp to zero, and changes too small for qFuzzyCompare are ignored.
    size = std::max(size, 0.0);
    if (qFuzzyCompare(size, m_size))
        return;
    m_size = size;
    relayout();
    Q_EMIT sizeChanged();
}

void TavikRobot::setLabel(const QVariant& label)
{
    // Validity is compared as well as the value, so switching between undefined and any value
    // always counts as a change.
    if (label == m_label && label.isValid() == m_label.isValid())
        return;
    m_label = label;
    relayout();
    Q_EMIT labelChanged();
}

void TavikRobot::setAction(Action action)
{
    if (action == m_action)
        return;
    m_action = action;
    // A shown mascot starts its motion anew; a hidden one starts when it shows.
    if (m_shown)
        animate();
    Q_EMIT actionChanged();
}

qreal TavikRobot::captionHeight() const
{
    return QFontMetricsF(RobotPainter::captionFont()).height();
}

qreal TavikRobot::captionWidth() const
{
    return QFontMetricsF(RobotPainter::captionFont()).horizontalAdvance(RobotPainter::captionText(m_label.toString()));
}

void TavikRobot::relayout()
{
    // The implicit size is the scene, widened to the caption when that is wider, plus the spacing
    // and the caption below. For example, size 70 gives 119 x 105 points; with a caption 20 points
    // high the height becomes 105 + 12 + 20 = 137.
    const qreal sceneWidth = RobotPainter::kSceneWidth * m_size;
    qreal width = sceneWidth;
    qreal height = RobotPainter::kSceneHeight * m_size;
    if (hasLabel()) {
        width = std::max(width, captionWidth());
        height += RobotPainter::kCaptionSpacing + captionHeight();
    }
    setImplicitSize(width, height);
    placeParts();
    // Sparkles are re-placed only while their field is visible, that is, during a burst.
    if (m_sparkleField && m_sparkleField->isVisible())
        placeSparkles(m_clock());
}

qreal TavikRobot::devicePixelRatio() const
{
    return window() ? window()->effectiveDevicePixelRatio() : 1.0;
}

QPointF TavikRobot::aligned(QPointF local, QSizeF size) const
{
    // The top left corner of an item of `size` centred on `local`, on a device pixel.
    const qreal r = m_placedRatio;
    // Rounds in scene coordinates, so a part lands on device pixels even when the mascot sits at a
    // fractional position. For example, at ratio 2 with the scene origin at x 10.3, a local centre
    // of 50 and a width of 20: the corner is 50.3, becomes 100.6, rounds to 101, then 50.5, and
    // ends as local 40.2.
    const QPointF corner = m_placedAt + local - QPointF(size.width() / 2, size.height() / 2);
    return QPointF(std::round(corner.x() * r) / r, std::round(corner.y() * r) / r) - m_placedAt;
}

void TavikRobot::placeParts()
{
    // Records the position and ratio that drawFrame() compares against to detect a move or a
    // screen change.
    m_placedAt = mapToScene(QPointF());
    m_placedRatio = devicePixelRatio();
    const qreal r = m_placedRatio;
    const qreal s = m_size;
    // Sides rounded up to whole device pixels, so the pictures are copied one to one.
    const auto pixels = [r](qreal points) { return std::ceil(points * r) / r; };
    const auto place = [&](RobotCanvas::Kind kind, QPointF centre, QSizeF size) {
        RobotCanvas* canvas = m_canvases[size_t(kind)];
        size = QSizeF(pixels(size.width()), pixels(size.height()));
        canvas->setSize(size);
        canvas->setPosition(aligned(centre, size));
        canvas->update();
    };
    const QPointF centre = sceneCentre();
    const QImage& glow = m_painter.glowImage(s, r);
    // The glow item takes the rendered image's pixel size divided by the ratio, so the image fills
    // it exactly.
    place(RobotCanvas::Kind::Glow, centre, QSizeF(glow.width() / r, glow.height() / r));
    // The working item reaches 12 points beyond the scene on each side.
    place(RobotCanvas::Kind::Working, centre,
        QSizeF(RobotPainter::kSceneWidth * s + 24, RobotPainter::kSceneHeight * s + 24));
    const qreal body = 2 * RobotPainter::bodyExtent(s);
    place(RobotCanvas::Kind::Body, centre, QSizeF(body, body));
    const qreal eye = 2 * RobotPainter::eyeExtent(s);
    // The eye is centred 0.18 s above the scene centre (12.6 points at size 70). It sits inside
    // m_hover, so the bob moves it too.
    place(RobotCanvas::Kind::Eye, centre + QPointF(0, -0.18 * s), QSizeF(eye, eye));
    RobotCanvas* caption = m_canvases[size_t(RobotCanvas::Kind::Caption)];
    caption->setVisible(hasLabel());
    if (hasLabel()) {
        // The caption item is 4 points wider than the measured text. Its top is 12 points below
        // the scene's bottom edge.
        const QSizeF size(pixels(captionWidth() + 4), pixels(captionHeight()));
        const qreal top = centre.y() + RobotPainter::kSceneHeight * s / 2 + RobotPainter::kCaptionSpacing;
        caption->setSize(size);
        caption->setPosition(aligned(QPointF(width() / 2, top + size.height() / 2), size));
        caption->update();
    }
    // Sizes and positions may have changed, so every part is redrawn.
    drawParts(m_clock(), true);
}

void TavikRobot::redrawAll()
{
    placeParts();
}

void TavikRobot::drawParts(qint64 nowMs, bool all)
{
    // A change of action forces every part, because the body and the working scene are drawn
    // differently per action.
    const RobotAction action = m_motion.action();
    if (action != m_drawnAction) {
        m_drawnAction = action;
        all = true;
    }
    if (all)
        m_partPlan.redrawAll();
    // The plan judges steps by the size in device pixels and returns which parts are due; only
    // those are applied.
    const RobotParts::Due due = m_partPlan.frame(m_motion, nowMs, m_size * m_placedRatio, hasLabel());
    for (int i = 0; i < kRobotPartCount; ++i)
        if (due[size_t(i)])
            applyPart(RobotPart(i), m_partPlan.drawn(RobotPart(i)));
    if (all) {
        // The working scene is shown only for working actions. The body is repainted because its
        // picture depends on the action.
        m_canvases[size_t(RobotCanvas::Kind::Working)]->setVisible(isWorking(action));
        m_canvases[size_t(RobotCanvas::Kind::Body)]->update();
    }
}

void TavikRobot::applyPart(RobotPart part, const RobotPose& pose)
{
    // Counted for tests, whatever the part does.
    ++m_partUpdates[size_t(part)];
    switch (part) {
    case RobotPart::Glow:
        // Pulse 0 gives opacity 0.3 and pulse 1 gives 0.5; for the caption below, the same pulses
        // give 0.6 and 1.0.
        m_canvases[size_t(RobotCanvas::Kind::Glow)]->setOpacity(0.3 + 0.2 * pose.pulse);
        break;
    case RobotPart::Caption:
        m_canvases[size_t(RobotCanvas::Kind::Caption)]->setOpacity(0.6 + 0.4 * pose.pulse);
        break;
    // For example, bob 0.02 at size 70 and ratio 2 gives 2.8 pixels, which rounds to 3, so y is
    // 1.5 points.
    case RobotPart::Hover:
        // On whole device pixels: the hover steps a pixel at a time anyway.
        m_hover->setY(std::round(pose.bob * m_size * m_placedRatio) / m_placedRatio);
        break;
    case RobotPart::Eye:
        m_canvases[size_t(RobotCanvas::Kind::Eye)]->update();
        break;
    case RobotPart::Working:
        // Outside the working actions the Working pose repaints nothing.
        if (isWorking(m_drawnAction)) {
            m_canvases[size_t(RobotCanvas::Kind::Working)]->update();
            m_canvases[size_t(RobotCanvas::Kind::Body)]->update();
        }
        break;
    }
}

QPointF TavikRobot::sceneCentre() const
{
    // Scene plus caption is centred vertically in the item, and the scene centre lies half a scene
    // height below that block's top. For example, at size 70 with a 20-point caption in a
    // 137-point item, the centre is at y 52.5.
    const qreal contentHeight
        = RobotPainter::kSceneHeight * m_size + (hasLabel() ? RobotPainter::kCaptionSpacing + captionHeight() : 0);
    return QPointF(width() / 2, (height() - contentHeight) / 2 + RobotPainter::kSceneHeight * m_size / 2);
}

void TavikRobot::placeSparkles(qint64 nowMs)
{
    const RobotPose pose = m_motion.pose(nowMs);
    m_sparkleField->setVisible(pose.sparkling);
    if (!pose.sparkling)
        return;
    const qreal sparkle = pose.sparkle;
    // Shifted by half a dot, so sparkleOffset places the dots' centres. The whole field then fades
    // through one opacity.
    const QPointF centre = sceneCentre() - QPointF(SparkleDot::kSide / 2, SparkleDot::kSide / 2);
    for (int i = 0; i < m_sparkleDots.size(); ++i)
        m_sparkleDots[i]->setPosition(centre + sparkleOffset(i, sparkle, m_size));
    m_sparkleField->setOpacity(sparkleOpacity(sparkle));
}

void TavikRobot::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    // The base class runs first, then layout follows, because sceneCentre() depends on the new
    // width and height.
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    relayout();
}

void TavikRobot::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange)
        windowChanged(value.window);
    else if (change == ItemVisibleHasChanged)
        updateShown();
}

void TavikRobot::windowChanged(QQuickWindow* window)
{
    for (const auto& c : std::as_const(m_windowSignals))
        disconnect(c);
    m_windowSignals.clear();
    if (window) {
        // Shown and active changes pass through windowActivityChanged() so the grace time is
        // tracked; minimising goes straight to updateShown().
        m_windowSignals = {
            connect(window, &QWindow::visibleChanged, this, &TavikRobot::windowActivityChanged),
            connect(window, &QWindow::visibilityChanged, this, &TavikRobot::updateShown),
            connect(window, &QWindow::activeChanged, this, &TavikRobot::windowActivityChanged),
        };
    }
    // Resetting this makes an inactive new window start the grace time now whenever the mascot is
    // not moving.
    m_windowActive = false;
    windowActivityChanged();
}

void TavikRobot::windowActivityChanged()
{
    // The grace time runs from the moment the window stopped being active, or from when it
    // was shown without the focus.
    const bool active = window() && window()->isActive();
    if (!active && (m_windowActive || !m_shown))
        m_inactiveSince = m_clock();
    m_windowActive = active;
    updateShown();
}

void TavikRobot::updateShown()
{
    QQuickWindow* w = window();
    const qint64 now = m_clock();
    const bool windowShown = w && w->isVisible() && isVisible();
    const bool minimised = w && w->visibility() == QWindow::Minimized;
    // While the mascot moves in an inactive window, the rest timer fires when the grace time ends,
    // and updateShown() runs again to stop it.
    const bool shown = RobotRest::moves(windowShown, minimised, m_windowActive, m_inactiveSince, now);
    if (shown && !m_windowActive)
        m_restTimer.start(int(RobotRest::msUntilRest(m_inactiveSince, now)));
    else
        m_restTimer.stop();
    // Only a transition starts or stops the motion, so repeated calls do not restart it.
    if (shown == m_shown)
        return;
    m_shown = shown;
    if (shown)
        animate();
    else
        stop();
    Q_EMIT animatingChanged();
}

void TavikRobot::animate()
{
    // The motion restarts from now with the current action.
    m_motion.animate(toMotion(m_action), m_clock());
    // One pair of timers per mascot: starting them again restarts their periods.
    m_scanTimer.start();
    m_blinkTimer.start();
    // Draws the figure and the sparkles at once and arms the ticker.
    drawNow(true);
}

void TavikRobot::drawNow(bool sparkles)
{
    // Forces these layers on the next frame regardless of the plan. drawFrame() then restarts the
    // ticker, replacing any pending tick.
    m_frames.redraw(RobotLayer::Figure);
    if (sparkles)
        m_frames.redraw(RobotLayer::Sparkles);
    drawFrame();
}

void TavikRobot::drawFrame()
{
    const qint64 now = m_clock();
    // An item above may have moved the mascot off whole pixels, or the window changed screens.
    if (mapToScene(QPointF()) != m_placedAt || devicePixelRatio() != m_placedRatio)
        placeParts();
    const qreal pixels = m_size * m_placedRatio;
    // The frame plan says which layers are due now and when the next one is, in nextMs.
    const RobotFrames::Frame frame = m_frames.frame(m_motion, now, pixels, hasLabel());
    if (frame.figure) {
        drawParts(now, false);
        ++m_figureFrames;
    }
    if (frame.sparkles) {
        placeSparkles(now);
        ++m_sparkleFrames;
    }
    // Waits at least 1 ms, so a due time already passed does not spin. The ticker is armed only
    // while shown, so a frame drawn while hidden leaves it stopped.
    if (m_shown)
        m_frameTimer.start(int(std::max<qint64>(frame.nextMs - now, 1)));
}

void TavikRobot::stop()
{
    // Stops all four timers but keeps the motion state; animate() restarts the motion from the
    // clock's time.
    m_restTimer.stop();
    m_scanTimer.stop();
    m_blinkTimer.stop();
    m_frameTimer.stop();
}

} // namespace tavik::design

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

// Room for the glow beyond the scene: it is 1.1 s across, blurred with radius 0.45 s.
qreal overhang(qreal s)
{
    return std::ceil(0.55 * s + 8);
}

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
    return RobotAction(int(action));
}

} // namespace

RobotCanvas::RobotCanvas(TavikRobot* robot)
    : QQuickPaintedItem(robot)
    , m_robot(robot)
{
    setAntialiasing(true);
}

void RobotCanvas::paint(QPainter* painter)
{
    const qreal s = m_robot->m_size;
    const RobotPose pose = m_robot->pose();
    const qreal m = overhang(s);
    // The content is centred in the robot's own frame, which sits `m` inside the canvas.
    const qreal contentHeight = RobotPainter::kSceneHeight * s
        + (m_robot->hasLabel() ? RobotPainter::kCaptionSpacing + m_robot->captionHeight() : 0);
    const qreal top = m + (m_robot->height() - contentHeight) / 2;
    const qreal centreX = m + m_robot->width() / 2;
    m_painter.paintScene(
        *painter, QPointF(centreX, top + RobotPainter::kSceneHeight * s / 2), s, m_robot->m_motion.action(), pose);
    if (m_robot->hasLabel()) {
        m_painter.paintCaption(*painter, centreX, top + RobotPainter::kSceneHeight * s + RobotPainter::kCaptionSpacing,
            m_robot->m_label.toString(), pose);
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
    m_canvas = new RobotCanvas(this);
    // Over the canvas, as the top layer of the scene.
    m_sparkleField = new QQuickItem(this);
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
    for (const auto& c : std::as_const(m_windowSignals))
        disconnect(c);
    stop();
}

void TavikRobot::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(steadyMs);
}

void TavikRobot::setSize(qreal size)
{
    size = std::max(size, 0.0);
    if (qFuzzyCompare(size, m_size))
        return;
    m_size = size;
    relayout();
    Q_EMIT sizeChanged();
}

void TavikRobot::setLabel(const QVariant& label)
{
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
    const qreal sceneWidth = RobotPainter::kSceneWidth * m_size;
    qreal width = sceneWidth;
    qreal height = RobotPainter::kSceneHeight * m_size;
    if (hasLabel()) {
        width = std::max(width, captionWidth());
        height += RobotPainter::kCaptionSpacing + captionHeight();
    }
    setImplicitSize(width, height);
    const qreal m = overhang(m_size);
    m_canvas->setPosition(QPointF(-m, -m));
    m_canvas->setSize(QSizeF(this->width() + 2 * m, this->height() + 2 * m));
    m_canvas->update();
    if (m_sparkleField && m_sparkleField->isVisible())
        placeSparkles(m_clock());
}

QPointF TavikRobot::sceneCentre() const
{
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
    const QPointF centre = sceneCentre() - QPointF(SparkleDot::kSide / 2, SparkleDot::kSide / 2);
    for (int i = 0; i < m_sparkleDots.size(); ++i)
        m_sparkleDots[i]->setPosition(centre + sparkleOffset(i, sparkle, m_size));
    m_sparkleField->setOpacity(sparkleOpacity(sparkle));
}

void TavikRobot::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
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
        m_windowSignals = {
            connect(window, &QWindow::visibleChanged, this, &TavikRobot::windowActivityChanged),
            connect(window, &QWindow::visibilityChanged, this, &TavikRobot::updateShown),
            connect(window, &QWindow::activeChanged, this, &TavikRobot::windowActivityChanged),
        };
    }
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
    const bool shown = RobotRest::moves(windowShown, minimised, m_windowActive, m_inactiveSince, now);
    if (shown && !m_windowActive)
        m_restTimer.start(int(RobotRest::msUntilRest(m_inactiveSince, now)));
    else
        m_restTimer.stop();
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
    m_motion.animate(toMotion(m_action), m_clock());
    // One pair of timers per mascot: starting them again restarts their periods.
    m_scanTimer.start();
    m_blinkTimer.start();
    drawNow(true);
}

void TavikRobot::drawNow(bool sparkles)
{
    m_frames.redraw(RobotLayer::Figure);
    if (sparkles)
        m_frames.redraw(RobotLayer::Sparkles);
    drawFrame();
}

void TavikRobot::drawFrame()
{
    const qint64 now = m_clock();
    const qreal pixels = m_size * (window() ? window()->effectiveDevicePixelRatio() : 1.0);
    const RobotFrames::Frame frame = m_frames.frame(m_motion, now, pixels, hasLabel());
    if (frame.figure) {
        m_canvas->update();
        ++m_figureFrames;
    }
    if (frame.sparkles) {
        placeSparkles(now);
        ++m_sparkleFrames;
    }
    if (m_shown)
        m_frameTimer.start(int(std::max<qint64>(frame.nextMs - now, 1)));
}

void TavikRobot::stop()
{
    m_restTimer.stop();
    m_scanTimer.stop();
    m_blinkTimer.stop();
    m_frameTimer.stop();
}

} // namespace tavik::design

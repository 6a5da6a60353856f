#include "ui/design/robot_motion.h"

#include "ui/design/tokens.h"

#include <QEasingCurve>
#include <QPointF>
#include <algorithm>
#include <cmath>

namespace tavik::design {

namespace {

// The standard cubic timing curves.
QEasingCurve curve(QPointF c1, QPointF c2)
{
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return c;
}
const QEasingCurve& easeInOut()
{
    static const QEasingCurve c = curve(QPointF(0.42, 0), QPointF(0.58, 1));
    return c;
}
const QEasingCurve& easeIn()
{
    static const QEasingCurve c = curve(QPointF(0.42, 0), QPointF(1, 1));
    return c;
}
const QEasingCurve& easeOut()
{
    static const QEasingCurve c = curve(QPointF(0, 0), QPointF(0.58, 1));
    return c;
}

// 0 -> 1 -> 0 ... along `ease`, `legMs` each way, from `elapsed` ms after the start.
qreal reversing(qint64 elapsed, qint64 legMs, const QEasingCurve& ease)
{
    if (elapsed <= 0)
        return 0;
    const qint64 leg = elapsed / legMs;
    const qreal f = qreal(elapsed % legMs) / qreal(legMs);
    return ease.valueForProgress(leg % 2 == 0 ? f : 1 - f);
}

// 0 -> 1, 0 -> 1 ... along `ease`, `periodMs` per run.
qreal repeating(qint64 elapsed, qint64 periodMs, const QEasingCurve* ease)
{
    if (elapsed <= 0)
        return 0;
    const qreal f = qreal(elapsed % periodMs) / qreal(periodMs);
    return ease ? ease->valueForProgress(f) : f;
}

} // namespace

qreal baseArmRotation(RobotAction action, RobotSide side)
{
    qreal left = 18;
    switch (action) {
    case RobotAction::Idle:
        left = 18;
        break;
    case RobotAction::Scanning:
        left = 18 - 35;
        break;
    case RobotAction::Classifying:
        left = 18 - 25;
        break;
    case RobotAction::Applying:
        left = 18 - 30;
        break;
    case RobotAction::Done:
        left = -130;
        break;
    }
    return side == RobotSide::Left ? left : -left;
}

QColor ledColor(RobotAction action)
{
    switch (action) {
    case RobotAction::Idle:
        return withOpacity(colors::accent, 0.4);
    case RobotAction::Scanning:
        return QColor::fromRgba(colors::accent);
    case RobotAction::Classifying:
        return QColor::fromRgba(colors::amber);
    case RobotAction::Applying:
    case RobotAction::Done:
        break;
    }
    return QColor::fromRgba(colors::mint);
}

bool isWorking(RobotAction action)
{
    return action == RobotAction::Scanning || action == RobotAction::Classifying || action == RobotAction::Applying;
}

int outputPileCount(RobotAction action)
{
    return action == RobotAction::Applying ? 6 : 3;
}

qreal photoX(RobotAction action, qreal photoT)
{
    const qreal t = action == RobotAction::Applying ? 1 - photoT : photoT;
    return 0.75 * (2 * t - 1);
}

bool photoVisible(qreal photoT)
{
    return photoT >= 0.05 && photoT <= 0.95;
}

QPointF sparkleOffset(int index, qreal sparkle, qreal size)
{
    const qreal a = index * M_PI / 4;
    const qreal r = 0.6 * size * sparkle;
    return QPointF(std::cos(a) * r, std::sin(a) * r);
}

qreal sparkleOpacity(qreal sparkle)
{
    return std::clamp(1 - sparkle, 0.0, 1.0);
}

void RobotMotion::animate(RobotAction action, qint64 nowMs)
{
    m_action = action;
    m_actionFrom = nowMs;
    if (!m_breathFrom)
        m_breathFrom = nowMs;
    m_scansSinceBurst = 0;
    if (action == RobotAction::Done)
        m_burstAt = nowMs;
    else
        m_burstAt.reset();
}

void RobotMotion::scanFired(qint64 nowMs)
{
    m_scanAt = nowMs;
    if (m_action == RobotAction::Done && ++m_scansSinceBurst >= kScansPerBurst) {
        m_scansSinceBurst = 0;
        m_burstAt = nowMs;
    }
}

RobotPose RobotMotion::pose(qint64 nowMs) const
{
    RobotPose pose;
    if (m_breathFrom) {
        pose.pulse = reversing(nowMs - *m_breathFrom, 1200, easeInOut());
        pose.bob = -0.04 * reversing(nowMs - *m_breathFrom, 2000, easeInOut());
    }
    if (m_scanAt)
        pose.scan = -1 + 2 * std::clamp(qreal(nowMs - *m_scanAt) / 1400, 0.0, 1.0);
    if (m_blinkAt) {
        const qint64 dt = nowMs - *m_blinkAt;
        if (dt < 0 || dt >= 200)
            pose.blink = 1;
        else if (dt < 80)
            pose.blink = 1 - 0.95 * easeIn().valueForProgress(qreal(dt) / 80);
        else if (dt < 100)
            pose.blink = 0.05;
        else
            pose.blink = 0.05 + 0.95 * easeOut().valueForProgress(qreal(dt - 100) / 100);
    }
    const qint64 sinceAction = nowMs - m_actionFrom;
    if (isWorking(m_action)) {
        pose.armSwing = reversing(sinceAction, 600, easeInOut());
        pose.photoT = repeating(sinceAction, m_action == RobotAction::Classifying ? 1400 : 1000, nullptr);
    } else if (m_action == RobotAction::Done && m_burstAt) {
        const qint64 sinceBurst = nowMs - *m_burstAt;
        if (sinceBurst >= 0 && sinceBurst < kBurstMs) {
            pose.sparkling = true;
            pose.sparkle = easeOut().valueForProgress(qreal(sinceBurst) / kBurstMs);
        }
    }
    return pose;
}

namespace {

// How far a part's look moves from `a` to `b`, in steps that show, for a figure of `s`
// pixels: the largest displacement of any of its parts in pixels, with two pixels as the
// step of the thin scan line inside the small eye, three as the step of the eyelid (a blink
// lasts a fifth of a second: it is drawn in about six frames, thirty a second as on film,
// its closed moment among them) and an opacity change of 0.03 as the step of a fade (finer
// ones are not seen).
qreal partStep(RobotPart part, const RobotPose& a, const RobotPose& b, RobotAction action, qreal s)
{
    constexpr qreal kOpacityStep = 0.03;
    constexpr qreal kScanStep = 2;
    constexpr qreal kBlinkStep = 3;
    constexpr qreal kArmArc = 12 * M_PI / 180 * 0.26; // the hand's path per unit of swing
    const qreal pulse = std::abs(b.pulse - a.pulse);
    switch (part) {
    case RobotPart::Glow:
        return pulse * 0.2 / kOpacityStep;
    case RobotPart::Caption:
        return pulse * 0.4 / kOpacityStep;
    case RobotPart::Hover:
        return std::abs(b.bob - a.bob) * s;
    case RobotPart::Eye:
        return std::max({ std::abs(b.scan - a.scan) * 0.14 * s / kScanStep,
            std::abs(b.blink - a.blink) * 0.14 * s / kBlinkStep, pulse * 0.2 * 0.055 * s }); // the pupil's radius
    case RobotPart::Working:
        if (!isWorking(action))
            return 0;
        if (photoVisible(a.photoT) != photoVisible(b.photoT))
            return qInf();
        return std::max(std::abs(b.armSwing - a.armSwing) * kArmArc * s,
            photoVisible(a.photoT) ? std::abs(photoX(action, b.photoT) - photoX(action, a.photoT)) * s : 0.0);
    }
    return 0;
}

qreal figureChange(const RobotPose& a, const RobotPose& b, RobotAction action, qreal s, bool hasCaption)
{
    qreal change = 0;
    for (int i = 0; i < kRobotPartCount; ++i) {
        const auto part = RobotPart(i);
        if (part != RobotPart::Caption || hasCaption)
            change = std::max(change, partStep(part, a, b, action, s));
    }
    return change;
}

// The same for the sparkles of done: small dots flying apart and fading. The burst is
// quick and the eye follows it as a flight, not as the dots' own outlines, so a dot may
// move by one and a half times its size between frames, and a tenth of opacity is a step
// of its fade; each burst then takes a dozen frames, most of them as it starts, where the
// dots are fastest, and the later ones fall on the scan line's frames. A burst that
// starts or ends is always a step.
qreal sparkleChange(const RobotPose& a, const RobotPose& b, qreal s)
{
    constexpr qreal kTravelStep = 1.5 * kSparkleDiameter;
    if (a.sparkling != b.sparkling)
        return qInf();
    if (!a.sparkling)
        return 0;
    const qreal sparkle = std::abs(b.sparkle - a.sparkle);
    return std::max(sparkle * 0.6 * s / kTravelStep, sparkle / 0.1);
}

} // namespace

int RobotMotion::nextFrameDelayMs(qint64 nowMs, qreal size, bool hasCaption, RobotLayer layer) const
{
    // Walks ahead in small steps and stops before the first one that shows; the walk also
    // catches the jump of a run that starts again (the card).
    constexpr int kStepMs = 8;
    qint64 walkEnd = nowMs + kMaxFrameMs;
    int delayCap = kMaxFrameMs;
    if (layer == RobotLayer::Sparkles) {
        if (!pose(nowMs).sparkling)
            return kMaxFrameMs;
        // The burst's end hides the dots: a frame then, and the walk looks only at the
        // burst itself.
        const qint64 end = *m_burstAt + kBurstMs;
        walkEnd = end - 1;
        delayCap = int(std::clamp<qint64>(end - nowMs, kMinFrameMs, kMaxFrameMs));
    }
    const RobotPose now = pose(nowMs);
    int delay = kMinFrameMs;
    for (int dt = kMinFrameMs; dt <= delayCap; dt += kStepMs) {
        if (change(now, pose(std::min(nowMs + dt, walkEnd)), size, hasCaption, layer) >= 1)
            break;
        delay = dt;
    }
    return layer == RobotLayer::Sparkles && delay + kStepMs > delayCap ? delayCap : delay;
}

qreal RobotMotion::steps(qint64 fromMs, qint64 toMs, qreal size, bool hasCaption, RobotLayer layer) const
{
    return change(pose(fromMs), pose(toMs), size, hasCaption, layer);
}

qreal RobotMotion::change(const RobotPose& a, const RobotPose& b, qreal size, bool hasCaption, RobotLayer layer) const
{
    return layer == RobotLayer::Figure ? figureChange(a, b, m_action, size, hasCaption) : sparkleChange(a, b, size);
}

qreal partChange(RobotPart part, const RobotPose& a, const RobotPose& b, RobotAction action, qreal size)
{
    return partStep(part, a, b, action, size);
}

bool RobotParts::isWide(RobotPart part)
{
    return part == RobotPart::Glow || part == RobotPart::Hover;
}

RobotParts::Due RobotParts::frame(const RobotMotion& motion, qint64 nowMs, qreal size, bool hasCaption)
{
    const RobotPose pose = motion.pose(nowMs);
    std::array<qreal, kRobotPartCount> change {};
    bool wideDue = false;
    for (int i = 0; i < kRobotPartCount; ++i) {
        const auto part = RobotPart(i);
        if (part == RobotPart::Caption && !hasCaption)
            continue;
        change[size_t(i)] = partChange(part, m_drawn[size_t(i)], pose, motion.action(), size);
        wideDue = wideDue || (isWide(part) && change[size_t(i)] >= 1);
    }
    Due due {};
    for (int i = 0; i < kRobotPartCount; ++i) {
        const qreal threshold = isWide(RobotPart(i)) && !wideDue ? 1.0 : RobotFrames::kShareSteps;
        due[size_t(i)] = m_all || change[size_t(i)] >= threshold;
        if (due[size_t(i)])
            m_drawn[size_t(i)] = pose;
    }
    m_all = false;
    return due;
}

void RobotFrames::redraw(RobotLayer layer)
{
    (layer == RobotLayer::Figure ? m_figure : m_sparkles).forced = true;
}

bool RobotFrames::draws(
    Layer& layer, RobotLayer which, const RobotMotion& motion, qint64 nowMs, qreal size, bool hasCaption) const
{
    // The frame timer may fire a millisecond early by this clock.
    constexpr qint64 kEarlyMs = 2;
    const bool draw = layer.forced || (layer.due && nowMs + kEarlyMs >= *layer.due)
        || motion.steps(layer.drawnAt, nowMs, size, hasCaption, which) >= kShareSteps;
    if (!draw)
        return false;
    layer.forced = false;
    layer.drawnAt = nowMs;
    // Resting sparkles wait for the next burst, which starts on a frame of the figure.
    if (which == RobotLayer::Sparkles && !motion.pose(nowMs).sparkling)
        layer.due.reset();
    else
        layer.due = nowMs + motion.nextFrameDelayMs(nowMs, size, hasCaption, which);
    return true;
}

RobotFrames::Frame RobotFrames::frame(const RobotMotion& motion, qint64 nowMs, qreal size, bool hasCaption)
{
    Frame frame;
    frame.figure = draws(m_figure, RobotLayer::Figure, motion, nowMs, size, hasCaption);
    frame.sparkles = draws(m_sparkles, RobotLayer::Sparkles, motion, nowMs, size, false);
    frame.nextMs = std::min(*m_figure.due, m_sparkles.due.value_or(*m_figure.due));
    return frame;
}

bool RobotRest::moves(bool windowShown, bool minimised, bool active, qint64 inactiveSinceMs, qint64 nowMs)
{
    if (!windowShown || minimised)
        return false;
    return active || msUntilRest(inactiveSinceMs, nowMs) > 0;
}

qint64 RobotRest::msUntilRest(qint64 inactiveSinceMs, qint64 nowMs)
{
    return std::max<qint64>(0, inactiveSinceMs + kUnfocusedGraceMs - nowMs);
}

} // namespace tavik::design

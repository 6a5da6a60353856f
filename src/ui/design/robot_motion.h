#pragma once

// The mascot's motion as plain functions of time, so the animation is testable without
// waiting: the item's timers only record when they fired, and every drawing property is
// computed from those moments and the current time.
//
// Motion after animate(action) at time T0:
// - pulse breathes 0 -> 1 -> 0 every 2.4 s (ease-in-out, 1.2 s each way) and bob hovers
//   between 0 and -0.04 x size every 4.0 s (ease-in-out, 2.0 s each way); both keep the
//   phase they started with on the first call, as their targets never change.
// - the scan timer (every 1.6 s) restarts the scan line at -1 and sweeps it linearly to 1
//   in 1.4 s; the blink timer (every 4.0 s) closes the eye to 0.05 (ease-in, 0.08 s) and
//   0.1 s after firing opens it again (ease-out, 0.1 s).
// - working actions swing the arms (ease-in-out, 0.6 s each way) and run the photo card
//   linearly over 1.0 s (1.4 s while classifying), again and again from 0. Done bursts
//   the sparkles (ease-out, 1.4 s) at once and then on every second firing of the scan
//   timer, so each burst starts on a frame the scan line draws anyway and the sparkles
//   rest between bursts. The other values stay at 0.

#include <QColor>
#include <QPointF>
#include <QtGlobal>
#include <array>
#include <optional>

namespace tavik::design {

enum class RobotAction { Idle, Scanning, Classifying, Applying, Done };
enum class RobotSide { Left, Right };

struct RobotPose {
    qreal pulse = 0;
    qreal bob = 0; // as a fraction of the size: 0 to -0.04
    qreal scan = -1;
    qreal blink = 1;
    qreal armSwing = 0;
    qreal photoT = 0;
    qreal sparkle = 0;
    bool sparkling = false; // a burst runs: the sparkles show
};

// An arm's resting angle in degrees (positive clockwise) for an action.
qreal baseArmRotation(RobotAction action, RobotSide side);
// The status light's colour for an action.
QColor ledColor(RobotAction action);
// Whether the action shows the piles and the conveyor (the working actions).
bool isWorking(RobotAction action);
// Cards in the output pile: six while applying, else three.
int outputPileCount(RobotAction action);
// The photo card's horizontal offset as a fraction of the size: from the input pile
// (-0.75) to the output pile (0.75), the other way while applying.
qreal photoX(RobotAction action, qreal photoT);
// The photo card shows only for the middle 90 % of each run.
bool photoVisible(qreal photoT);

// The sparkles of done: eight dots of kSparkleDiameter points that fly from the scene's
// centre to a ring of 0.6 x size, fading out. Dot `index` 0 flies right, 2 down.
constexpr int kSparkleCount = 8;
constexpr qreal kSparkleDiameter = 4;
// Dot `index`'s centre relative to the scene's centre, in points, at `sparkle` (0 to 1).
QPointF sparkleOffset(int index, qreal sparkle, qreal size);
qreal sparkleOpacity(qreal sparkle);

// The mascot is drawn in two layers that change apart: the figure (glow, scene, robot) on
// one painted canvas, and the sparkles as small dots moved over it. A layer is drawn again
// only when its own parts have moved, so the burst of done costs no repaint of the figure.
enum class RobotLayer { Figure, Sparkles };

// The figure's parts, each an item of its own: a frame of the figure redraws only the parts
// that moved. The glow and the caption only fade (their items' opacity), the hover moves
// the body and the eye together by whole pixels, the eye and the working scene (the piles,
// the card and, on the body, the arms) are painted again.
enum class RobotPart { Glow, Caption, Hover, Eye, Working };
constexpr int kRobotPartCount = 5;

// How far `part` of a figure of `size` pixels moves from its look at `a` to that at `b`, in
// steps that show; the figure's change is the largest of its parts'.
qreal partChange(RobotPart part, const RobotPose& a, const RobotPose& b, RobotAction action, qreal size);

// Whether a shown mascot moves: while its window is hidden or minimised it rests, and after
// its window lost the focus it moves on for kUnfocusedGraceMs and then rests until the
// window is active again. Resting costs no frames at all.
struct RobotRest {
    static constexpr qint64 kUnfocusedGraceMs = 10'000;

    // `inactiveSinceMs`: when the window last stopped being active (or was shown without
    // being active); ignored while it is active.
    static bool moves(bool windowShown, bool minimised, bool active, qint64 inactiveSinceMs, qint64 nowMs);
    // For a window that is not active: how long until the mascot rests (0 when it already
    // does).
    static qint64 msUntilRest(qint64 inactiveSinceMs, qint64 nowMs);
};

class RobotMotion {
public:
    static constexpr int kScanPeriodMs = 1600;
    static constexpr int kBlinkPeriodMs = 4000;
    static constexpr int kBurstMs = 1400;
    static constexpr int kScansPerBurst = 2;

    // Starts or restarts the motion for `action`: the arm swing, the photo card and the
    // sparkles start again from 0 (only those of the action run); the scan and the blink
    // wait for their timers' next firing.
    void animate(RobotAction action, qint64 nowMs);
    void scanFired(qint64 nowMs);
    void blinkFired(qint64 nowMs) { m_blinkAt = nowMs; }

    RobotPose pose(qint64 nowMs) const;
    RobotAction action() const { return m_action; }

    // How long `layer`, drawn at `size` pixels, stays close enough to its look at `nowMs`:
    // the time until some part of it would move by about a pixel (the scan line: two; a
    // sparkle: one and a half times its size) or fade by a visible step, so frames come only
    // as fast as the motion needs (for the figure one per 16 ms while the eye blinks or the
    // photo card runs, about ten per second while the scan line sweeps, a few while the
    // robot only breathes; for the sparkles about a dozen per burst, fastest as it starts, the last
    // one as it ends). Between kMinFrameMs and kMaxFrameMs; the timers' own firings are not
    // foreseen, and neither is the next burst: resting sparkles report kMaxFrameMs and
    // need no frame at all (see RobotFrames).
    int nextFrameDelayMs(qint64 nowMs, qreal size, bool hasCaption, RobotLayer layer) const;
    // How far `layer` moves from its look at `fromMs` to that at `toMs`, in steps that show
    // (1 is the step nextFrameDelayMs waits for); infinite when a part appears or goes.
    qreal steps(qint64 fromMs, qint64 toMs, qreal size, bool hasCaption, RobotLayer layer) const;

    static constexpr int kMinFrameMs = 16;
    static constexpr int kMaxFrameMs = 250;

private:
    qreal change(const RobotPose& a, const RobotPose& b, qreal size, bool hasCaption, RobotLayer layer) const;

    RobotAction m_action = RobotAction::Idle;
    std::optional<qint64> m_breathFrom;
    qint64 m_actionFrom = 0;
    std::optional<qint64> m_scanAt;
    std::optional<qint64> m_blinkAt;
    std::optional<qint64> m_burstAt;
    int m_scansSinceBurst = 0;
};

// Which layers of the mascot a frame draws, and when the next frame comes. A frame costs
// the process a wake-up, a pass of the renderer and a round trip to the display whatever
// it draws, so the two layers share their frames: when one is due, the other is drawn
// along once it has moved half a step, and its own schedule starts again from there.
// Early in a burst the figure so takes the sparkles' frames, later the sparkles take the
// scan line's, and the burst adds few frames of its own.
class RobotFrames {
public:
    static constexpr qreal kShareSteps = 0.5;

    struct Frame {
        bool figure = false;
        bool sparkles = false;
        qint64 nextMs = 0; // when the next frame is due (clock milliseconds)
    };

    // Draws `layer` on the next frame whatever it moved: a timer fired, the action changed.
    void redraw(RobotLayer layer);
    // The frame at `nowMs`, for a mascot of `size` pixels.
    Frame frame(const RobotMotion& motion, qint64 nowMs, qreal size, bool hasCaption);

private:
    struct Layer {
        bool forced = true;
        qint64 drawnAt = 0;
        std::optional<qint64> due;
    };
    bool draws(
        Layer& layer, RobotLayer which, const RobotMotion& motion, qint64 nowMs, qreal size, bool hasCaption) const;

    Layer m_figure;
    Layer m_sparkles;
};

// Which parts a frame of the figure redraws. A part whose look moved half a step since it was
// drawn is drawn again, but the wide ones (the glow and the hover, which change large
// rectangles of the window) wait for a whole step of their own and then go together once
// half a step has passed: most frames then touch only the small eye (or the caption's line).
class RobotParts {
public:
    using Due = std::array<bool, kRobotPartCount>;
    static bool isWide(RobotPart part);

    // Every part is drawn on the next frame (the mascot was placed again, the action changed).
    void redrawAll() { m_all = true; }
    // The parts a figure frame at `nowMs` redraws, for a mascot of `size` pixels; those parts
    // take the look of `nowMs`.
    Due frame(const RobotMotion& motion, qint64 nowMs, qreal size, bool hasCaption);
    const RobotPose& drawn(RobotPart part) const { return m_drawn[size_t(part)]; }

private:
    std::array<RobotPose, kRobotPartCount> m_drawn;
    bool m_all = true;
};

} // namespace tavik::design

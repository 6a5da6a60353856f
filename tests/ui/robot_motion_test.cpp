// The mascot: its pose and motion as functions of time, and its timers, which run only
// while it is shown.
#include "ui/design/robot_motion.h"
#include "ui/design/robot_painter.h"
#include "ui/design/tavik_robot.h"
#include "ui/design/tokens.h"

#include <QFontMetricsF>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>

namespace tavik::design {
namespace {

TEST(RobotMotion, PoseTableByAction)
{
    struct Case {
        RobotAction action;
        qreal left;
        QColor led;
        bool working;
        int outputCards;
    };
    const Case cases[] = {
        { RobotAction::Idle, 18, withOpacity(colors::accent, 0.4), false, 3 },
        { RobotAction::Scanning, -17, QColor::fromRgba(colors::accent), true, 3 },
        { RobotAction::Classifying, -7, QColor::fromRgba(colors::amber), true, 3 },
        { RobotAction::Applying, -12, QColor::fromRgba(colors::mint), true, 6 },
        { RobotAction::Done, -130, QColor::fromRgba(colors::mint), false, 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.action));
        EXPECT_DOUBLE_EQ(baseArmRotation(c.action, RobotSide::Left), c.left);
        EXPECT_DOUBLE_EQ(baseArmRotation(c.action, RobotSide::Right), -c.left);
        EXPECT_EQ(ledColor(c.action), c.led);
        EXPECT_EQ(isWorking(c.action), c.working);
        EXPECT_EQ(outputPileCount(c.action), c.outputCards);
    }
    // The card runs from the input pile to the output pile, the other way while applying,
    // and is hidden for the first and last 5 % of each run.
    EXPECT_DOUBLE_EQ(photoX(RobotAction::Scanning, 0), -0.75);
    EXPECT_DOUBLE_EQ(photoX(RobotAction::Scanning, 1), 0.75);
    EXPECT_DOUBLE_EQ(photoX(RobotAction::Applying, 0), 0.75);
    EXPECT_FALSE(photoVisible(0.049));
    EXPECT_TRUE(photoVisible(0.05));
    EXPECT_TRUE(photoVisible(0.95));
    EXPECT_FALSE(photoVisible(0.951));
}

TEST(RobotMotion, BreathingScanAndBlinkFollowTheirTimings)
{
    RobotMotion motion;
    motion.animate(RobotAction::Idle, 1000);
    auto at = [&](qint64 ms) { return motion.pose(1000 + ms); };
    EXPECT_DOUBLE_EQ(at(0).pulse, 0);
    EXPECT_NEAR(at(600).pulse, 0.5, 1e-6); // ease-in-out is symmetric about its middle
    EXPECT_NEAR(at(1200).pulse, 1, 1e-6);
    EXPECT_NEAR(at(1800).pulse, 0.5, 1e-6);
    EXPECT_NEAR(at(2400).pulse, 0, 1e-6);
    EXPECT_LT(at(300).pulse, 0.25) << "eases in";
    EXPECT_NEAR(at(2000).bob, -0.04, 1e-9);
    EXPECT_NEAR(at(4000).bob, 0, 1e-9);

    // Before its timer first fires the scan line waits at the top and the eye is open.
    EXPECT_DOUBLE_EQ(at(1500).scan, -1);
    EXPECT_DOUBLE_EQ(at(3900).blink, 1);
    motion.scanFired(1000 + 1600);
    EXPECT_DOUBLE_EQ(at(1600).scan, -1);
    EXPECT_NEAR(at(1600 + 700).scan, 0, 1e-9);
    EXPECT_DOUBLE_EQ(at(1600 + 1400).scan, 1);
    EXPECT_DOUBLE_EQ(at(1600 + 1550).scan, 1) << "rests at the bottom until the next firing";

    motion.blinkFired(1000 + 4000);
    EXPECT_DOUBLE_EQ(at(4000).blink, 1);
    EXPECT_GT(at(4040).blink, 0.5) << "ease-in closes slowly first";
    EXPECT_NEAR(at(4080).blink, 0.05, 1e-9);
    EXPECT_NEAR(at(4095).blink, 0.05, 1e-9);
    EXPECT_GT(at(4150).blink, 0.525) << "ease-out opens quickly first";
    EXPECT_DOUBLE_EQ(at(4200).blink, 1);

    // Idle moves neither arms nor card nor sparkles.
    for (qint64 ms : { 0, 300, 600, 900 }) {
        EXPECT_DOUBLE_EQ(at(ms).armSwing, 0);
        EXPECT_DOUBLE_EQ(at(ms).photoT, 0);
        EXPECT_DOUBLE_EQ(at(ms).sparkle, 0);
    }
}

TEST(RobotMotion, EachActionRunsItsOwnValuesFromZero)
{
    RobotMotion motion;
    motion.animate(RobotAction::Classifying, 0);
    EXPECT_NEAR(motion.pose(600).armSwing, 1, 1e-6);
    EXPECT_NEAR(motion.pose(1200).armSwing, 0, 1e-6);
    EXPECT_NEAR(motion.pose(700).photoT, 0.5, 1e-9);
    EXPECT_NEAR(motion.pose(1400 + 350).photoT, 0.25, 1e-9) << "starts again at 0 each run";

    motion.animate(RobotAction::Scanning, 5000);
    EXPECT_DOUBLE_EQ(motion.pose(5000).armSwing, 0);
    EXPECT_NEAR(motion.pose(5500).photoT, 0.5, 1e-9);
    EXPECT_NEAR(motion.pose(6000).pulse, 1, 1e-6) << "breathing keeps its phase";

    motion.animate(RobotAction::Idle, 6000);
    EXPECT_DOUBLE_EQ(motion.pose(6300).armSwing, 0);
    EXPECT_DOUBLE_EQ(motion.pose(6300).photoT, 0);

    motion.animate(RobotAction::Done, 7000);
    EXPECT_DOUBLE_EQ(motion.pose(7000).sparkle, 0);
    EXPECT_GT(motion.pose(7700).sparkle, 0.5) << "ease-out";
    EXPECT_NEAR(motion.pose(7000 + 1400).sparkle, 0, 1e-9);
    EXPECT_DOUBLE_EQ(motion.pose(7700).armSwing, 0);
}

// Done bursts at once, then rests until every second firing of the scan timer starts the
// next burst on the scan line's own frame.
TEST(RobotMotion, DoneBurstsOnEverySecondScanAndRestsBetween)
{
    RobotMotion motion;
    motion.animate(RobotAction::Done, 0);
    struct Case {
        qint64 at;
        qint64 scanFiredAt; // fired just before `at`, or -1
        bool sparkling;
    };
    const Case cases[] = {
        { 0, -1, true },
        { RobotMotion::kBurstMs - 1, -1, true },
        { RobotMotion::kBurstMs, -1, false },
        { 1600, 1600, false }, // the first firing only sweeps the scan line
        { 3100, -1, false },
        { 3200, 3200, true },
        { 3200 + RobotMotion::kBurstMs, -1, false },
        { 4800, 4800, false },
        { 6400, 6400, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        if (c.scanFiredAt >= 0)
            motion.scanFired(c.scanFiredAt);
        EXPECT_EQ(motion.pose(c.at).sparkling, c.sparkling);
        if (!c.sparkling) {
            EXPECT_DOUBLE_EQ(motion.pose(c.at).sparkle, 0);
        }
    }
    EXPECT_DOUBLE_EQ(motion.pose(6400).sparkle, 0) << "a burst starts from the centre";
    EXPECT_GT(motion.pose(6400 + 700).sparkle, 0.5);

    // Done again starts a burst at once, whatever the scan counted; other actions none.
    motion.scanFired(8000);
    motion.animate(RobotAction::Done, 8100);
    EXPECT_TRUE(motion.pose(8100).sparkling);
    motion.scanFired(9700);
    EXPECT_FALSE(motion.pose(9700).sparkling) << "counts afresh from the new start";
    motion.animate(RobotAction::Idle, 9800);
    for (qint64 scan : { 11'400, 13'000 }) {
        motion.scanFired(scan);
        EXPECT_FALSE(motion.pose(scan).sparkling) << scan;
    }
}

// Frames come only as fast as the motion needs: fast while the eye blinks or the card
// runs, slow while the robot only breathes, about one per pixel of the scan line.
TEST(RobotMotion, FramesFollowWhatMoves)
{
    RobotMotion motion;
    motion.animate(RobotAction::Idle, 0);
    motion.scanFired(1600);
    motion.blinkFired(4000);
    struct Case {
        const char* what;
        qint64 now;
        qreal size;
        int atLeast;
        int atMost;
    };
    const Case cases[] = {
        { "the eye closes", 4040, 96, 16, 16 },
        { "the scan line sweeps", 1600 + 700, 96, 80, 120 },
        { "a small scan line steps less often", 1600 + 700, 32, 200, 250 },
        { "only breathing and hovering", 1600 + 1450, 96, 96, 250 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int delay = motion.nextFrameDelayMs(c.now, c.size, false, RobotLayer::Figure);
        EXPECT_GE(delay, c.atLeast);
        EXPECT_LE(delay, c.atMost);
    }

    RobotMotion working;
    working.animate(RobotAction::Scanning, 0);
    EXPECT_EQ(working.nextFrameDelayMs(500, 96, false, RobotLayer::Figure), RobotMotion::kMinFrameMs)
        << "the photo card runs";
    RobotMotion done;
    done.animate(RobotAction::Done, 0);
    const auto sparkles = [&](qint64 now) { return done.nextFrameDelayMs(now, 96, false, RobotLayer::Sparkles); };
    EXPECT_LE(sparkles(100), 96) << "the sparkles burst";
    EXPECT_GT(sparkles(1300), sparkles(100)) << "and slow down";
    EXPECT_EQ(sparkles(1390), RobotMotion::kMinFrameMs) << "the burst's end hides the dots";
    EXPECT_EQ(sparkles(RobotMotion::kBurstMs - 100), 100) << "the last frame falls on the end";
    // The burst is no motion of the figure, which breathes as an idle one does.
    RobotMotion idle;
    idle.animate(RobotAction::Idle, 0);
    for (qint64 now : { 100, 700, 1300 })
        EXPECT_EQ(done.nextFrameDelayMs(now, 96, false, RobotLayer::Figure),
            idle.nextFrameDelayMs(now, 96, false, RobotLayer::Figure))
            << now;
    EXPECT_GT(idle.nextFrameDelayMs(100, 96, false, RobotLayer::Sparkles), RobotMotion::kMaxFrameMs - 10);
}

TEST(RobotMotion, SparklesBurstToARingAndFade)
{
    for (int i = 0; i < kSparkleCount; ++i)
        EXPECT_EQ(sparkleOffset(i, 0, 96), QPointF()) << i;
    EXPECT_NEAR(sparkleOffset(0, 1, 100).x(), 60, 1e-9);
    EXPECT_NEAR(sparkleOffset(0, 1, 100).y(), 0, 1e-9);
    EXPECT_NEAR(sparkleOffset(2, 0.5, 100).y(), 30, 1e-9) << "the third dot flies down";
    EXPECT_NEAR(sparkleOffset(4, 1, 100).x(), -60, 1e-9);
    EXPECT_NEAR(std::hypot(sparkleOffset(1, 1, 100).x(), sparkleOffset(1, 1, 100).y()), 60, 1e-9);
    EXPECT_DOUBLE_EQ(sparkleOpacity(0), 1);
    EXPECT_DOUBLE_EQ(sparkleOpacity(0.25), 0.75);
    EXPECT_DOUBLE_EQ(sparkleOpacity(1), 0);
}

// Frames over 20 s of a mascot of the hub's size, with its timers firing on time, each
// firing drawing the figure, and RobotFrames deciding the rest (as TavikRobot does).
struct LayerFrames {
    int wakeUps = 0;
    int frames = 0; // wake-ups that drew a layer
    int figure = 0;
    int sparkles = 0;
    qreal lowestBlink = 1;
    int blinkFrames = 0; // figure frames with the eye not fully open
};

LayerFrames framesOver20s(RobotAction action)
{
    RobotMotion motion;
    RobotFrames plan;
    motion.animate(action, 0);
    LayerFrames frames;
    qint64 nextScan = RobotMotion::kScanPeriodMs, nextBlink = RobotMotion::kBlinkPeriodMs;
    qint64 nextFrame = 0;
    while (nextFrame < 20'000) {
        const qint64 now = std::min({ nextFrame, nextScan, nextBlink });
        for (qint64* timer : { &nextScan, &nextBlink }) {
            if (*timer == now) {
                (timer == &nextScan ? motion.scanFired(now) : motion.blinkFired(now));
                *timer += timer == &nextScan ? RobotMotion::kScanPeriodMs : RobotMotion::kBlinkPeriodMs;
                plan.redraw(RobotLayer::Figure);
            }
        }
        const RobotFrames::Frame frame = plan.frame(motion, now, 96, false);
        ++frames.wakeUps;
        frames.frames += frame.figure || frame.sparkles;
        if (frame.figure) {
            ++frames.figure;
            frames.lowestBlink = std::min(frames.lowestBlink, motion.pose(now).blink);
            frames.blinkFrames += motion.pose(now).blink < 1;
        }
        frames.sparkles += frame.sparkles;
        nextFrame = std::max(frame.nextMs, now + 1);
    }
    return frames;
}

// The frames stay well below the display's 60 per second, yet every motion gets its frames;
// the sparkles of done mostly share the figure's frames and add few wake-ups of their own.
TEST(RobotMotion, AnIdleMascotDrawsAFewFramesPerSecond)
{
    const LayerFrames idle = framesOver20s(RobotAction::Idle);
    EXPECT_LT(idle.figure, 20 * 43 / 4);
    EXPECT_GT(idle.figure, 20 * 5);
    EXPECT_LT(idle.lowestBlink, 0.3) << "a frame shows the eye closed";
    // A blink lasts a fifth of a second: about six frames, thirty a second as on film.
    const int blinks = 20'000 / RobotMotion::kBlinkPeriodMs;
    EXPECT_LE(idle.blinkFrames, blinks * 7);
    EXPECT_GE(idle.blinkFrames, blinks * 4);
    EXPECT_LE(idle.sparkles, 1) << "at most the first frame hides them";
    EXPECT_EQ(idle.wakeUps, idle.frames) << "no wake-up draws nothing";

    const LayerFrames done = framesOver20s(RobotAction::Done);
    EXPECT_EQ(done.wakeUps, done.frames);
    const int bursts = 20'000 / (RobotMotion::kScansPerBurst * RobotMotion::kScanPeriodMs) + 1;
    EXPECT_GT(done.sparkles, bursts * 10) << "each burst is drawn in steps";
    EXPECT_LT(done.sparkles, bursts * 25);
    EXPECT_LT(done.frames - idle.frames, done.sparkles / 3) << "most burst frames are the figure's";
    EXPECT_LT(done.figure, idle.figure * 6 / 5) << "and the burst repaints the figure little more often";
}

// What the figure frames of 20 s of an idle mascot of the hub's size redraw, part by part
// (RobotParts), with its timers firing on time.
struct PartRedraws {
    int figureFrames = 0;
    int wideFrames = 0; // frames that redraw the glow or the hover
    std::array<int, kRobotPartCount> redraws {};
    qreal largestGlowStep = 0; // opacity
    qreal largestHoverStep = 0; // pixels
};

PartRedraws partsOver20s(bool hasCaption)
{
    RobotMotion motion;
    RobotFrames plan;
    RobotParts parts;
    motion.animate(RobotAction::Idle, 0);
    PartRedraws out;
    RobotPose glowAt, hoverAt;
    qint64 nextScan = RobotMotion::kScanPeriodMs, nextBlink = RobotMotion::kBlinkPeriodMs, nextFrame = 0;
    while (nextFrame < 20'000) {
        const qint64 now = std::min({ nextFrame, nextScan, nextBlink });
        if (now == nextScan) {
            motion.scanFired(now);
            nextScan += RobotMotion::kScanPeriodMs;
            plan.redraw(RobotLayer::Figure);
        }
        if (now == nextBlink) {
            motion.blinkFired(now);
            nextBlink += RobotMotion::kBlinkPeriodMs;
            plan.redraw(RobotLayer::Figure);
        }
        const RobotFrames::Frame frame = plan.frame(motion, now, 96, hasCaption);
        if (frame.figure) {
            ++out.figureFrames;
            const RobotParts::Due due = parts.frame(motion, now, 96, hasCaption);
            bool wide = false;
            for (int i = 0; i < kRobotPartCount; ++i) {
                out.redraws[size_t(i)] += due[size_t(i)];
                wide = wide || (due[size_t(i)] && RobotParts::isWide(RobotPart(i)));
            }
            out.wideFrames += wide;
            const RobotPose pose = motion.pose(now);
            if (due[size_t(RobotPart::Glow)] && out.figureFrames > 1) {
                out.largestGlowStep = std::max(out.largestGlowStep, 0.2 * std::abs(pose.pulse - glowAt.pulse));
                glowAt = pose;
            }
            if (due[size_t(RobotPart::Hover)] && out.figureFrames > 1) {
                out.largestHoverStep = std::max(out.largestHoverStep, 96 * std::abs(pose.bob - hoverAt.bob));
                hoverAt = pose;
            }
        }
        nextFrame = std::max(frame.nextMs, now + 1);
    }
    return out;
}

// Most frames of an idle mascot move only its small eye (the scan line, the blink, the
// pupil) or its caption's line; the parts that change wide rectangles of the window, the
// glow and the hover, go a few times a second, together, each by a step that does not show.
TEST(RobotParts, AnIdleMascotRedrawsItsWideAreasAFewTimesASecond)
{
    for (const bool caption : { false, true }) {
        SCOPED_TRACE(caption ? "with a caption" : "without a caption");
        const PartRedraws idle = partsOver20s(caption);
        // A caption fades twice as far as the glow, so it asks for frames of its own.
        EXPECT_LT(idle.figureFrames, 20 * (caption ? 16 : 12));
        if (!caption) {
            EXPECT_GT(idle.redraws[size_t(RobotPart::Eye)], idle.figureFrames * 8 / 10);
        }
        EXPECT_LE(idle.wideFrames, 20 * 9 / 2) << "the wide parts wait for their own steps";
        EXPECT_GT(idle.redraws[size_t(RobotPart::Glow)], 20 * 2) << "yet the glow breathes";
        EXPECT_GT(idle.redraws[size_t(RobotPart::Hover)], 20 * 1) << "and the robot hovers";
        EXPECT_EQ(idle.redraws[size_t(RobotPart::Caption)] > 1, caption);
        EXPECT_LE(idle.largestGlowStep, 0.07) << "a fade of two steps at most";
        EXPECT_LE(idle.largestHoverStep, 2.5) << "two pixels at most";
        EXPECT_LE(idle.redraws[size_t(RobotPart::Working)], 1) << "idle, nothing works";
    }
}

TEST(RobotRest, RestsWhileHiddenMinimisedOrLongUnfocused)
{
    const qint64 grace = RobotRest::kUnfocusedGraceMs;
    struct Case {
        bool shown, minimised, active;
        qint64 inactiveFor;
        bool moves;
    };
    const Case cases[] = {
        { true, false, true, grace * 5, true },
        { true, false, false, 0, true },
        { true, false, false, grace - 1, true },
        { true, false, false, grace, false },
        { false, false, true, 0, false },
        { true, true, true, 0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.shown << c.minimised << c.active << " " << c.inactiveFor);
        EXPECT_EQ(RobotRest::moves(c.shown, c.minimised, c.active, 1000, 1000 + c.inactiveFor), c.moves);
    }
    EXPECT_EQ(RobotRest::msUntilRest(1000, 1000 + 4000), grace - 4000);
    EXPECT_EQ(RobotRest::msUntilRest(1000, 1000 + grace + 5), 0);
}

class Mascot : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_window.resize(400, 300);
        m_robot = new TavikRobot(m_window.contentItem());
        m_robot->setClock([this] { return m_now; });
    }

    qint64 m_now = 10'000;
    QQuickWindow m_window;
    TavikRobot* m_robot = nullptr;
};

TEST_F(Mascot, TimersRunOnlyWhileShown)
{
    auto running = [&] {
        return m_robot->scanTimer().isActive() && m_robot->blinkTimer().isActive() && m_robot->frameTimer().isActive();
    };
    auto stopped = [&] {
        return !m_robot->scanTimer().isActive() && !m_robot->blinkTimer().isActive()
            && !m_robot->frameTimer().isActive();
    };
    EXPECT_TRUE(stopped()) << "not on screen before its window shows";
    m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    EXPECT_TRUE(running());
    EXPECT_TRUE(m_robot->animating());
    EXPECT_EQ(m_robot->scanTimer().interval(), 1600);
    EXPECT_EQ(m_robot->blinkTimer().interval(), 4000);

    m_robot->setVisible(false);
    EXPECT_TRUE(stopped());
    m_robot->setVisible(true);
    EXPECT_TRUE(running());

    // Hiding a parent hides the mascot too; so does closing the window.
    m_window.contentItem()->setVisible(false);
    EXPECT_TRUE(stopped());
    m_window.contentItem()->setVisible(true);
    EXPECT_TRUE(running());
    m_window.hide();
    EXPECT_TRUE(stopped());
    m_window.show();
    EXPECT_TRUE(running());

    // Taken out of the scene, it stops; destroyed, nothing of it keeps running.
    m_robot->setParentItem(nullptr);
    EXPECT_TRUE(stopped());
    delete m_robot;
    m_robot = nullptr;
}

TEST_F(Mascot, RestsAfterItsWindowWasInactiveForAWhile)
{
    m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    QWindow other;
    if (m_window.isActive()) {
        // Another window takes the focus.
        other.show();
        other.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    }
    ASSERT_FALSE(m_window.isActive());
    EXPECT_TRUE(m_robot->animating()) << "moves on for a while";
    EXPECT_TRUE(m_robot->restTimer().isActive());
    m_now += RobotRest::kUnfocusedGraceMs;
    m_robot->updateShown();
    EXPECT_FALSE(m_robot->animating());
    EXPECT_FALSE(m_robot->frameTimer().isActive());
    EXPECT_FALSE(m_robot->scanTimer().isActive());
    m_window.requestActivate();
    if (QTest::qWaitForWindowActive(&m_window)) {
        EXPECT_TRUE(m_robot->animating()) << "moves again with the focus";
    }
}

TEST_F(Mascot, ActionChangesRestartTheMotionOnlyWhenShownAndDifferent)
{
    m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    m_robot->setAction(TavikRobot::Action::Scanning);
    EXPECT_EQ(m_robot->motionAction(), RobotAction::Scanning);
    m_now += 600;
    EXPECT_NEAR(m_robot->pose().armSwing, 1, 1e-6);

    // The same action again changes nothing.
    m_robot->setAction(TavikRobot::Action::Scanning);
    EXPECT_NEAR(m_robot->pose().armSwing, 1, 1e-6);

    // A hidden mascot takes the new action when it shows again, from 0.
    m_robot->setVisible(false);
    m_robot->setAction(TavikRobot::Action::Applying);
    EXPECT_EQ(m_robot->motionAction(), RobotAction::Scanning);
    m_now += 5000;
    m_robot->setVisible(true);
    EXPECT_EQ(m_robot->motionAction(), RobotAction::Applying);
    EXPECT_DOUBLE_EQ(m_robot->pose().armSwing, 0);
    EXPECT_DOUBLE_EQ(m_robot->pose().photoT, 0);
}

TEST_F(Mascot, SparklesMoveWithoutRepaintingTheFigure)
{
    m_robot->setSize(100);
    m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    EXPECT_FALSE(m_robot->sparkleField()->isVisible()) << "idle shows no sparkles";

    m_robot->setAction(TavikRobot::Action::Done);
    ASSERT_TRUE(m_robot->sparkleField()->isVisible());
    ASSERT_EQ(m_robot->sparkleDots().size(), kSparkleCount);
    // Early in a burst the dots step faster than the breathing figure changes.
    const int figure = m_robot->figureFrames();
    const int sparkles = m_robot->sparkleFrames();
    m_now += 60;
    m_robot->drawFrame();
    EXPECT_EQ(m_robot->figureFrames(), figure);
    EXPECT_EQ(m_robot->sparkleFrames(), sparkles + 1);

    m_now += 640;
    m_robot->drawFrame();
    const qreal sparkle = m_robot->pose().sparkle;
    ASSERT_GT(sparkle, 0.5);
    const QQuickItem* right = m_robot->sparkleDots()[0];
    const QQuickItem* down = m_robot->sparkleDots()[2];
    const QPointF rightCentre = right->mapToItem(m_robot, QPointF(right->width() / 2, right->height() / 2));
    const QPointF downCentre = down->mapToItem(m_robot, QPointF(down->width() / 2, down->height() / 2));
    const QPointF centre(m_robot->width() / 2, m_robot->height() / 2);
    EXPECT_NEAR(rightCentre.x() - centre.x(), 60 * sparkle, 1e-6);
    EXPECT_NEAR(rightCentre.y(), centre.y(), 1e-6);
    EXPECT_NEAR(downCentre.y() - centre.y(), 60 * sparkle, 1e-6);
    EXPECT_NEAR(m_robot->sparkleField()->opacity(), 1 - sparkle, 1e-6);
    EXPECT_DOUBLE_EQ(right->width(), SparkleDot::kSide);

    // The burst's end hides the dots until the next one.
    m_now += RobotMotion::kBurstMs - 700;
    m_robot->drawFrame();
    EXPECT_FALSE(m_robot->sparkleField()->isVisible());
    EXPECT_TRUE(m_robot->frameTimer().isActive()) << "the figure moves on";

    m_robot->setAction(TavikRobot::Action::Idle);
    EXPECT_FALSE(m_robot->sparkleField()->isVisible());
}

// The parts of the figure are drawn on whole device pixels wherever the mascot sits, so the
// renderer copies their pictures without filtering them.
TEST_F(Mascot, PartsSitOnWholePixels)
{
    m_robot->setSize(96);
    m_robot->setPosition(QPointF(10.3, 20.6));
    m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    const auto onWholePixels = [&] {
        const qreal ratio = m_window.effectiveDevicePixelRatio();
        int painted = 0;
        for (QQuickPaintedItem* part : m_robot->findChildren<QQuickPaintedItem*>()) {
            if (!part->isVisible() || qobject_cast<SparkleDot*>(part))
                continue;
            ++painted;
            const QPointF at = part->mapToScene(QPointF()) * ratio;
            EXPECT_NEAR(at.x(), std::round(at.x()), 1e-6) << part->metaObject()->className();
            EXPECT_NEAR(at.y(), std::round(at.y()), 1e-6) << part->metaObject()->className();
            EXPECT_NEAR(part->width() * ratio, std::round(part->width() * ratio), 1e-6);
        }
        return painted;
    };
    EXPECT_GE(onWholePixels(), 3) << "the glow, the body and the eye are items of their own";
    // Moved by a layout above it, the mascot places its parts again on its next frame.
    m_robot->setPosition(QPointF(40.45, 30.2));
    m_robot->drawFrame();
    onWholePixels();
}

// A sweep of the scan line repaints the eye and leaves the wide parts for their own, rarer
// steps.
TEST_F(Mascot, TheScanLineRepaintsOnlyTheEye)
{
    m_robot->setSize(96);
    m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    // The scan timer fires on the real clock; the sweep is then drawn by the test's clock.
    QTest::qWait(RobotMotion::kScanPeriodMs + 150);
    ASSERT_DOUBLE_EQ(m_robot->pose().scan, -1);
    std::array<int, kRobotPartCount> before {};
    for (int i = 0; i < kRobotPartCount; ++i)
        before[size_t(i)] = m_robot->partUpdates(RobotPart(i));
    const int frames = m_robot->figureFrames();
    for (int t = 0; t < 1400; t += 8) {
        m_now += 8;
        m_robot->drawFrame();
    }
    const auto redrawn = [&](RobotPart part) { return m_robot->partUpdates(part) - before[size_t(part)]; };
    const int sweepFrames = m_robot->figureFrames() - frames;
    EXPECT_GE(redrawn(RobotPart::Eye), 10) << "the line steps down the eye";
    EXPECT_LE(redrawn(RobotPart::Eye), sweepFrames);
    EXPECT_LE(redrawn(RobotPart::Glow), sweepFrames / 2);
    EXPECT_LE(redrawn(RobotPart::Hover), sweepFrames / 2);
    EXPECT_EQ(redrawn(RobotPart::Working), 0);
    EXPECT_FALSE(m_robot->canvas(RobotCanvas::Kind::Working)->isVisible()) << "idle shows no piles";
    EXPECT_NEAR(m_robot->canvas(RobotCanvas::Kind::Glow)->opacity(),
        0.3 + 0.2 * m_robot->drawnPose(RobotPart::Glow).pulse, 1e-9);
}

TEST_F(Mascot, SizeAndCaption)
{
    m_robot->setSize(96);
    EXPECT_DOUBLE_EQ(m_robot->implicitWidth(), 1.7 * 96);
    EXPECT_DOUBLE_EQ(m_robot->implicitHeight(), 1.5 * 96);

    const qreal captionHeight = QFontMetricsF(RobotPainter::captionFont()).height();
    // An empty label is still a label: the caption's line and spacing are there.
    m_robot->setLabel(QString());
    EXPECT_DOUBLE_EQ(m_robot->implicitHeight(), 1.5 * 96 + 12 + captionHeight);
    m_robot->resetLabel();
    EXPECT_DOUBLE_EQ(m_robot->implicitHeight(), 1.5 * 96);

    // A caption wider than the scene widens the view.
    m_robot->setSize(20);
    m_robot->setLabel(QStringLiteral("classifying your whole library"));
    EXPECT_GT(m_robot->implicitWidth(), 1.7 * 20);
    EXPECT_EQ(RobotPainter::captionText(QStringLiteral("straße")), QStringLiteral("STRASSE"));
}

} // namespace
} // namespace tavik::design

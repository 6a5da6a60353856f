// The timeline bar and the model badge: which pills show, how each looks, what a tap does.
#include "pipeline_fixture.h"
#include "ui/pipeline/model_badge.h"
#include "ui/pipeline/timeline_bar.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <mutex>

namespace tavik {
namespace {

using P = PipelineStep;
using S = StepStatus;
using T = TimelineBar::Tone;

// With dedupe off the bar holds four steps. With it on, Dedupe comes fourth, so Apply moves from
// index 3 to index 4 of the visible list.
TEST(TimelineBar, DedupeShowsOnlyWhenEnabled)
{
    EXPECT_EQ(TimelineBar::visibleSteps(false), (QList<P> { P::Ingest, P::Orientation, P::Rename, P::Apply }));
    EXPECT_EQ(
        TimelineBar::visibleSteps(true), (QList<P> { P::Ingest, P::Orientation, P::Rename, P::Dedupe, P::Apply }));
}

// Each row gives TimelineBar::pill a step, the current step and a status map, then checks the mark
// and the tone. A step with no entry in the map behaves like a running one: no mark and the idle
// tone.
TEST(TimelineBar, PillMarksAndTones)
{
    struct Case {
        P step;
        P current;
        std::map<P, S> status;
        QString mark;
        T tone;
    };
    // A completed step that is not current gets a checkmark and Done. A skipped step gets a minus
    // but stays Idle. When the step is current, the Current tone overrides Done and the checkmark
    // stays.
    const Case cases[] = {
        { P::Ingest, P::Rename, {}, "", T::Idle }, // no entry counts as pending
        { P::Ingest, P::Rename, { { P::Ingest, S::Running } }, "", T::Idle },
        { P::Ingest, P::Rename, { { P::Ingest, S::Complete } }, "checkmark", T::Done },
        { P::Ingest, P::Rename, { { P::Ingest, S::Skipped } }, "minus", T::Idle },
        { P::Ingest, P::Ingest, { { P::Ingest, S::Complete } }, "checkmark", T::Current }, // current wins
        { P::Apply, P::Apply, {}, "", T::Current },
    };
    // The step goes into the failure message as an int so a failing row can be told apart.
    for (const Case& c : cases) {
        const TimelineBar::Pill pill = TimelineBar::pill(c.step, c.current, c.status);
        EXPECT_EQ(pill.mark, c.mark) << int(c.step);
        EXPECT_EQ(pill.tone, c.tone) << int(c.step);
    }
    // The Rename step is labelled CATEGORIZE, so labels do not follow the enum names.
    EXPECT_EQ(TimelineBar::pill(P::Rename, P::Ingest, {}).label, QStringLiteral("CATEGORIZE"));
}

TEST(TimelineBar, TapsSwitchAndTheDedupeSwitchInsertsItsPill)
{
    AppState state;
    TimelineBar bar;
    bar.setApp(&state);
    // The spy counts currentChanged signals, which shows that selecting the step that is already
    // current emits none.
    QSignalSpy currentChanges(state.pipeline(), &PipelineModel::currentChanged);
    bar.select(toInt(P::Ingest)); // the current pill: nothing changes
    EXPECT_EQ(currentChanges.count(), 0);
    // Apply opens even though no earlier step is complete, so selecting a step does not depend on
    // its status.
    bar.select(toInt(P::Apply)); // any visible step opens, done or not
    EXPECT_EQ(state.pipeline()->current(), P::Apply);
    // Dedupe starts disabled, so the bar shows four pills.
    EXPECT_EQ(bar.pills().size(), 4);

    // Turning dedupe on rebuilds the pill list to five pills, with DEDUPE at index 3.
    bar.setDedupeEnabled(true);
    ASSERT_EQ(bar.pillList().size(), 5);
    EXPECT_EQ(bar.pillList()[3].label, QStringLiteral("DEDUPE"));
    state.pipeline()->setCurrent(P::Rename);
    // Once dedupe is enabled, advancing from Rename lands on Dedupe, so the pipeline's next step
    // follows the enabled flag.
    state.pipeline()->advance();
    EXPECT_EQ(state.pipeline()->current(), P::Dedupe);

    // Off while its screen is shown: the screen stays, no pill is current.
    bar.setDedupeEnabled(false);
    // The current step is not moved when its pill goes away. Because no remaining pill matches it,
    // none takes the Current tone.
    EXPECT_EQ(state.pipeline()->current(), P::Dedupe);
    for (const auto& pill : bar.pillList())
        EXPECT_NE(pill.tone, T::Current);
}

// Only the four working phases show the counter; Idle and Done hide it.
TEST(TimelineBar, CounterOnlyInWorkingPhases)
{
    for (IngestPhase phase : { IngestPhase::Idle, IngestPhase::Done })
        EXPECT_FALSE(TimelineBar::counterShown(phase));
    for (IngestPhase phase :
        { IngestPhase::Walking, IngestPhase::Hashing, IngestPhase::Classifying, IngestPhase::Planning })
        EXPECT_TRUE(TimelineBar::counterShown(phase));
    AppState state;
    TimelineBar bar;
    bar.setApp(&state);
    // A fresh state has counted nothing, so the counter reads zero over zero.
    EXPECT_EQ(bar.counterText(), QStringLiteral("0 / 0"));
}

// The first argument is the loading flag and the second is the stub flag. Loading wins even while
// the stub is active; otherwise the stub flag picks Stub or Real.
TEST(ModelBadge, StatesAndTexts)
{
    EXPECT_EQ(ModelBadge::stateFor(true, true), ModelBadge::State::Loading); // loading before stub
    EXPECT_EQ(ModelBadge::stateFor(false, true), ModelBadge::State::Stub);
    EXPECT_EQ(ModelBadge::stateFor(false, false), ModelBadge::State::Real);
    // The percentage is truncated, not rounded: 0.427 gives 42 and 0.999 gives 99, and only 1.0
    // gives 100. In double arithmetic 0.29 times 100 is just under 29, so that row checks that the
    // text still says 29.
    const std::pair<double, const char*> percents[] = { { 0.0, "Loading model… 0%" }, { 0.427, "Loading model… 42%" },
        { 0.29, "Loading model… 29%" }, { 0.999, "Loading model… 99%" }, { 1.0, "Loading model… 100%" } };
    for (const auto& [fraction, text] : percents)
        EXPECT_EQ(ModelBadge::loadingText(fraction), QString::fromUtf8(text)) << fraction;
    // The prefix is stripped from this id, but someone/Model stays whole, so stripping depends on
    // the prefix and not just on the slash.
    EXPECT_EQ(ModelBadge::shortName(QStringLiteral("mlx-community/Qwen3-VL-4B-Instruct-8bit")),
        QStringLiteral("Qwen3-VL-4B-Instruct-8bit"));
    EXPECT_EQ(ModelBadge::shortName(QStringLiteral("someone/Model")), QStringLiteral("someone/Model"));
}

// The button loads the fixed model whatever the settings name; the badge follows the load.
TEST(ModelBadge, LoadButtonUsesTheFixedModel)
{
    // The factory runs the load on another thread and captures these shared pointers by value. The
    // mutex guards the list both there and at the final check.
    auto requested = std::make_shared<QStringList>();
    auto mutex = std::make_shared<std::mutex>();
    AppState state(
        [=](const QString& modelID, std::function<void(double)>, std::stop_token) -> std::shared_ptr<Classifier> {
            std::lock_guard lock(*mutex);
            requested->append(modelID);
            return std::make_shared<test::NamedModel>(modelID);
        });
    // The settings name a different model so the final check can show that the button ignores
    // them.
    state.preferences()->setModelID(QStringLiteral("mlx-community/Other-Model"));
    ModelBadge badge;
    badge.setApp(&state);
    // Before any load there is no real classifier, so the badge shows Stub and offers the load.
    EXPECT_EQ(badge.state(), ModelBadge::State::Stub);
    EXPECT_EQ(badge.text(), QStringLiteral("Stub mode (random labels)"));
    EXPECT_TRUE(badge.loadOffered());
    badge.loadModel();
    // As soon as loadModel is called the badge shows Loading and stops offering the button, while
    // the stub still answers.
    EXPECT_EQ(badge.state(), ModelBadge::State::Loading); // the stub is still active
    EXPECT_FALSE(badge.loadOffered());
    ASSERT_TRUE(test::waitFor([&] { return badge.state() == ModelBadge::State::Real; }));
    EXPECT_EQ(badge.text(), QStringLiteral("Qwen3-VL-4B-Instruct-8bit"));
    std::lock_guard lock(*mutex);
    // Exactly one load was requested, and it asked for buttonModelID.
    EXPECT_EQ(*requested, QStringList { ModelBadge::buttonModelID() });
}

} // namespace
} // namespace tavik

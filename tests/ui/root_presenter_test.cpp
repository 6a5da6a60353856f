// The root view's choice of screen: onboarding only while the library itself is empty.
#include "review_helpers.h"
#include "ui/root/root_presenter.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

using Screen = RootPresenter::Screen;

TEST(RootScreen, OnboardingOnlyForAnEmptyLibrary)
{
    auto state = test::bootedStateWithoutThumbnails();
    RootPresenter root;
    root.setApp(state.get());
    EXPECT_EQ(root.screen(), Screen::Onboarding);

    const qint64 id = test::addFile(*state->database(), QStringLiteral("/p/a.jpg"));
    test::addPrediction(*state->database(), id, 0.6, QStringLiteral("a caption"));
    test::reload(*state);
    test::runTask(state->refreshStats());
    EXPECT_EQ(root.screen(), Screen::Hub);

    // Filters that match no file empty the list, not the library.
    struct Case {
        const char* name;
        Filter filter;
    };
    Filter byDecision;
    byDecision.decision = DecisionKind::Accept;
    Filter byQuery;
    byQuery.query = QStringLiteral("no such words");
    for (const Case& c : { Case { "decision", byDecision }, Case { "query", byQuery } }) {
        state->setFilter(c.filter);
        test::reload(*state);
        ASSERT_TRUE(state->library().isEmpty()) << c.name;
        EXPECT_EQ(root.screen(), Screen::Hub) << c.name;
    }

    test::runTask(state->startFresh());
    EXPECT_EQ(root.screen(), Screen::Onboarding);
}

} // namespace
} // namespace tavik

// The root view's choice of screen: onboarding only while the library itself is empty.
#include "review_helpers.h"
#include "ui/root/root_presenter.h"
#include "ui/services/window_notice.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

using Screen = RootPresenter::Screen;

// One presenter, set up once, is judged after each change to the state: a booted store with no
// files, then one file with a prediction, then two filters, then starting fresh.
TEST(RootScreen, OnboardingOnlyForAnEmptyLibrary)
{
    auto state = test::bootedStateWithoutThumbnails();
    RootPresenter root;
    root.setApp(state.get());
    EXPECT_EQ(root.screen(), Screen::Onboarding);

    // The file and its prediction are written straight into the database, so the state sees them
    // only after the reload, and their counts only once refreshStats has run to its end.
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
    // Each case leaves the shown list empty, and the ASSERT checks that first, so a Hub result
    // shows the choice follows the library and not the filtered list.
    for (const Case& c : { Case { "decision", byDecision }, Case { "query", byQuery } }) {
        state->setFilter(c.filter);
        test::reload(*state);
        ASSERT_TRUE(state->library().isEmpty()) << c.name;
        EXPECT_EQ(root.screen(), Screen::Hub) << c.name;
    }

    test::runTask(state->startFresh());
    EXPECT_EQ(root.screen(), Screen::Onboarding);
}

// Wraps the one id in a list and awaits an Accept for it, so each step of the test records a
// single decision.
QCoro::Task<> accept(AppState* app, qint64 fileID)
{
    QList<qint64> ids;
    ids.append(fileID);
    co_await app->recordDecision(ids, ReviewActionKind::Accept);
}

// A decision that could not be written says so in the window's notice, which goes once a
// later decision is written.
TEST(RootScreen, AFailedDecisionIsSaidInTheWindowsNotice)
{
    auto state = test::bootedStateWithoutThumbnails();
    RootPresenter root;
    root.setApp(state.get());
    // The notice is shared, so a message left by an earlier test is dismissed here; otherwise the
    // closing check that nothing shows could see it.
    WindowNotice::shared().dismiss();
    const qint64 id = test::addFile(*state->database(), QStringLiteral("/p/a.jpg"));
    test::reload(*state);
    state->database()
        ->write([](Connection& c) {
            // The trigger makes every insert into review_actions abort with a disk-full error, so
            // recording the decision fails at its write.
            c.execute(QStringLiteral("CREATE TRIGGER no_room BEFORE INSERT ON review_actions "
                                     "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
        })
        .waitForFinished();
    test::runTask(accept(state.get(), id));
    EXPECT_TRUE(WindowNotice::shared().message().startsWith(QStringLiteral("Could not record the decision: ")))
        << WindowNotice::shared().message().toStdString();

    // With the trigger gone, the same decision is written, and that success is what takes the
    // notice away.
    state->database()->write([](Connection& c) { c.execute(QStringLiteral("DROP TRIGGER no_room")); }).waitForFinished();
    test::runTask(accept(state.get(), id));
    EXPECT_FALSE(WindowNotice::shared().shown());
}

} // namespace
} // namespace tavik

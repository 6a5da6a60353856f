// The focus reviewer: its keys, deciding and moving on, following the shown file across
// reloads, and making the neighbours' thumbnails ahead of time.
#include "engine/imaging/thumbnailer.h"
#include "review_helpers.h"
#include "support/temp_dir.h"
#include "support/test_images.h"
#include "ui/review/focus_review_presenter.h"
#include "ui_helpers.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <semaphore>

namespace tavik {
namespace {

using test::waitFor;

class FocusReview : public ::testing::Test {
protected:
    void SetUp() override { state = test::bootedStateWithoutThumbnails(); }

    // Files "/p/f1.jpg"... with a prediction each (confidence 0.6: decided review).
    QList<qint64> addFiles(int n, std::optional<QString> caption = QStringLiteral("a caption"))
    {
        QList<qint64> ids;
        for (int i = 1; i <= n; ++i) {
            const qint64 id = test::addFile(*state->database(), QStringLiteral("/p/f%1.jpg").arg(i));
            test::addPrediction(*state->database(), id, 0.6, caption);
            ids.append(id);
        }
        test::reload(*state);
        return ids;
    }

    std::optional<DecisionKind> decisionOf(qint64 id) const
    {
        for (const LibraryItem& item : state->library())
            if (item.id == id)
                return item.decision;
        return std::nullopt;
    }

    // Waits until every decision started so far is written and the list reloaded.
    void settle(int undoSteps)
    {
        ASSERT_TRUE(waitFor([&] { return state->undoCount() == undoSteps; }));
    }

    std::unique_ptr<AppState> state;
};

struct KeyCase {
    const char* name;
    int start;
    int key;
    int modifiers;
    bool consumed;
    int index; // right after the press
    bool closes;
    std::optional<ReviewActionKind> recorded; // for the file shown at `start`
};

TEST_F(FocusReview, KeyTable)
{
    const KeyCase cases[] = {
        { "right", 0, Qt::Key_Right, 0, true, 1, false, {} },
        { "right at the end", 2, Qt::Key_Right, 0, true, 2, false, {} },
        { "j", 1, Qt::Key_J, 0, true, 2, false, {} },
        { "j at the end", 2, Qt::Key_J, 0, true, 2, false, {} },
        { "left", 2, Qt::Key_Left, 0, true, 1, false, {} },
        { "left at the start", 0, Qt::Key_Left, 0, true, 0, false, {} },
        { "keypad left", 1, Qt::Key_Left, Qt::KeypadModifier, true, 0, false, {} },
        { "k at the start", 0, Qt::Key_K, 0, true, 0, false, {} },
        { "escape", 1, Qt::Key_Escape, 0, true, 1, true, {} },
        { "a", 0, Qt::Key_A, 0, true, 1, false, ReviewActionKind::Accept },
        { "s", 1, Qt::Key_S, 0, true, 2, false, ReviewActionKind::Skip },
        { "a at the end", 2, Qt::Key_A, 0, true, 2, false, ReviewActionKind::Accept },
        { "alt+a is the menu's", 0, Qt::Key_A, Qt::AltModifier, false, 0, false, {} },
        { "ctrl+a is the menu's", 0, Qt::Key_A, Qt::ControlModifier, false, 0, false, {} },
        { "shift+s", 0, Qt::Key_S, Qt::ShiftModifier, false, 0, false, {} },
        { "another key", 0, Qt::Key_X, 0, false, 0, false, {} },
    };
    const QList<qint64> ids = addFiles(3);
    int undo = 0;
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        FocusReviewPresenter review(state.get());
        QSignalSpy closes(&review, &FocusReviewPresenter::closeRequested);
        for (int i = 0; i < c.start; ++i)
            review.advance(+1);
        ASSERT_EQ(review.index(), c.start);
        EXPECT_EQ(review.handleKey(c.key, c.modifiers), c.consumed);
        EXPECT_EQ(review.index(), c.index);
        EXPECT_EQ(closes.size(), c.closes ? 1 : 0);
        if (c.recorded) {
            settle(++undo);
            const UndoStep& step = state->undoStack().last();
            EXPECT_EQ(step.fileIDs, QList<qint64> { ids[c.start] });
            EXPECT_EQ(step.appliedAction, *c.recorded);
            EXPECT_EQ(decisionOf(ids[c.start]),
                *c.recorded == ReviewActionKind::Accept ? DecisionKind::Accept : DecisionKind::Skip);
        }
    }
    EXPECT_EQ(state->undoCount(), undo);
}

TEST_F(FocusReview, EmptyLibrary)
{
    FocusReviewPresenter review(state.get());
    QSignalSpy closes(&review, &FocusReviewPresenter::closeRequested);
    EXPECT_FALSE(review.hasItem());
    EXPECT_EQ(review.emptyText(), QStringLiteral("No items"));
    for (int key : { Qt::Key_Right, Qt::Key_Left, Qt::Key_J, Qt::Key_K, Qt::Key_A, Qt::Key_S }) {
        EXPECT_TRUE(review.handleKey(key, 0));
        EXPECT_EQ(review.index(), 0);
    }
    EXPECT_TRUE(review.handleKey(Qt::Key_Escape, 0));
    EXPECT_EQ(closes.size(), 1);
    // Nothing was recorded: the store's queue holds no decision to wait for.
    test::reload(*state);
    EXPECT_EQ(state->undoCount(), 0);
}

TEST_F(FocusReview, ACaptionWithALineFeedStaysOnOneLine)
{
    addFiles(1, QStringLiteral("Beach at dusk.\nTwo people, one dog."));
    FocusReviewPresenter review(state.get());
    EXPECT_EQ(review.captionText(), QStringLiteral("Beach at dusk.\u2424Two people, one dog."));
}

TEST_F(FocusReview, BottomBarAndDecideShowsTheNextFileAtOnce)
{
    const QList<qint64> ids = addFiles(2);
    // A line feed in a name shows as a symbol on the bar's one line.
    const qint64 bare = test::addFile(*state->database(), QStringLiteral("/p/no\nprediction.jpg"));
    test::reload(*state);

    FocusReviewPresenter review(state.get());
    EXPECT_EQ(review.fileName(), QStringLiteral("f1.jpg"));
    EXPECT_EQ(review.captionText(), QStringLiteral("a caption"));
    EXPECT_EQ(review.positionText(), QStringLiteral("1 / 3"));
    EXPECT_EQ(review.decision(), DecisionKind::Review);
    EXPECT_EQ(review.thumbSource(), QStringLiteral("image://thumb/%1/1600").arg(ids[0]));

    // The store's queue is held, so the decision cannot be written before the reviewer has
    // moved on: the next file shows without waiting for the write.
    std::binary_semaphore gate(0);
    state->database()->write([&gate](Connection&) { gate.acquire(); });
    review.accept();
    EXPECT_EQ(review.fileID(), ids[1]);
    EXPECT_EQ(review.positionText(), QStringLiteral("2 / 3"));
    EXPECT_EQ(decisionOf(ids[0]), DecisionKind::Review);
    gate.release();
    settle(1);
    EXPECT_EQ(decisionOf(ids[0]), DecisionKind::Accept);
    EXPECT_EQ(decisionOf(ids[1]), DecisionKind::Review);
    EXPECT_EQ(review.fileID(), ids[1]);

    review.advance(+1);
    EXPECT_EQ(review.fileID(), bare);
    EXPECT_EQ(review.fileName(), QStringLiteral("no\u2424prediction.jpg"));
    EXPECT_EQ(review.captionText(), QStringLiteral("—"));
    EXPECT_EQ(review.decision(), DecisionKind::None);

    // A second decision on a decided file is a new step of its own.
    review.advance(-1);
    review.advance(-1);
    review.skip();
    settle(2);
    EXPECT_EQ(decisionOf(ids[0]), DecisionKind::Skip);
}

// Opened on the files the palette's "Filter: Review" left, the reviewer walks those: the
// reloads after its decisions bring other lists (the decision filter cleared as "Review
// individually" does, or narrowing as files are decided) without moving the position.
TEST_F(FocusReview, KeepsTheListItWasOpenedOn)
{
    struct Case {
        const char* name;
        bool clearDecisionFilter;
        int listedAfter; // the library's size once the three decisions are in
    };
    const Case cases[] = { { "filter cleared", true, 6 }, { "filter kept", false, 1 } };
    for (const Case& c : cases) {
        SetUp();
        const QList<qint64> ids = addFiles(6);
        test::runTask([](AppState* s, QList<qint64> decided) -> QCoro::Task<> {
            co_await s->recordDecision(decided, ReviewActionKind::Accept, std::nullopt, std::nullopt, false);
        }(state.get(), { ids[4], ids[5] }));
        state->setFilterDecision(QVariant::fromValue(DecisionKind::Review));
        test::reload(*state);
        ASSERT_EQ(state->library().size(), 4) << c.name;
        if (c.clearDecisionFilter)
            state->setFilterDecision(QVariant());

        FocusReviewPresenter review(state.get());
        review.accept();
        EXPECT_EQ(review.positionText(), QStringLiteral("2 / 4")) << c.name;
        settle(1);
        EXPECT_EQ(review.positionText(), QStringLiteral("2 / 4")) << c.name;
        EXPECT_EQ(review.fileID(), ids[1]) << c.name;
        review.skip();
        review.accept();
        settle(3);
        EXPECT_EQ(state->library().size(), c.listedAfter) << c.name;
        EXPECT_EQ(review.positionText(), QStringLiteral("4 / 4")) << c.name;
        EXPECT_EQ(review.fileID(), ids[3]) << c.name;

        // Deciding the last file stays on it; the dots follow the reloads.
        review.skip();
        settle(4);
        EXPECT_EQ(review.fileID(), ids[3]) << c.name;
        EXPECT_EQ(review.decision(), DecisionKind::Skip) << c.name;
        review.advance(-1);
        EXPECT_EQ(review.decision(), DecisionKind::Accept) << c.name;
        review.advance(-1);
        EXPECT_EQ(review.decision(), DecisionKind::Skip) << c.name;
        EXPECT_EQ(review.positionText(), QStringLiteral("2 / 4")) << c.name;
    }
}

TEST_F(FocusReview, MakesTheNeighboursThumbnailsAhead)
{
    test::TempDir dir;
    QList<qint64> ids;
    for (int i = 0; i < 6; ++i) {
        const QString path = dir.file(QStringLiteral("img%1.jpg").arg(i));
        test::writeImage(path, { .width = 40, .height = 30 });
        ids.append(test::addFile(*state->database(), path));
    }
    test::reload(*state);
    auto cached = [&](int i) {
        return QFileInfo::exists(Thumbnailer::cacheURL(state->thumbCache(), ids[i], FocusReviewPresenter::kThumbSize));
    };

    FocusReviewPresenter review(state.get());
    ASSERT_TRUE(waitFor([&] { return review.prefetchPending() == 0; }));
    EXPECT_TRUE(cached(1));
    EXPECT_TRUE(cached(2));
    EXPECT_FALSE(cached(3));
    // The shown file's own request makes it; the prefetch leaves it alone.
    EXPECT_FALSE(cached(0));
    EXPECT_EQ(review.warmSources(),
        (QStringList { QString(), FocusReviewPresenter::thumbSourceFor(ids[1]),
            FocusReviewPresenter::thumbSourceFor(ids[2]), QString() }));

    review.advance(+1);
    review.advance(+1);
    review.advance(+1);
    ASSERT_TRUE(waitFor([&] { return review.prefetchPending() == 0; }));
    EXPECT_TRUE(cached(4));
    EXPECT_TRUE(cached(5));
    const QStringList warm = review.warmSources();
    EXPECT_EQ(warm[2], FocusReviewPresenter::thumbSourceFor(ids[2]));
    EXPECT_EQ(warm[0], FocusReviewPresenter::thumbSourceFor(ids[4]));
    EXPECT_EQ(warm[1], FocusReviewPresenter::thumbSourceFor(ids[5]));
}

} // namespace
} // namespace tavik

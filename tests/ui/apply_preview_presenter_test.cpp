// The apply preview: its counts, the destination rules, the options' first values, and
// runs over generated images with one run at a time.
#include "review_helpers.h"
#include "store/sqlite/connection.h"
#include "support/temp_dir.h"
#include "support/test_images.h"
#include "ui/review/apply_preview_presenter.h"
#include "ui_helpers.h"

#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>
#include <semaphore>

namespace tavik {
namespace {

using test::waitFor;

TEST(ApplyPreviewCounts, ByDecision)
{
    struct Case {
        std::optional<DecisionKind> filter;
        ApplyPreviewPresenter::Counts counts;
    };
    using D = DecisionKind;
    // 2 auto, 1 review, 1 skip, 3 accepted, 4 without a prediction.
    AppDatabase::ListingCounts store;
    store.decidedAuto = 2;
    store.decidedReview = 1;
    store.decidedSkip = 1;
    store.decidedAccept = 3;
    store.undecidable = 4;
    const Case cases[] = {
        { std::nullopt, { 11, 2, 1, 1 } },
        { D::Auto, { 2, 2, 0, 0 } },
        { D::Review, { 1, 0, 1, 0 } },
        { D::Skip, { 1, 0, 0, 1 } },
        { D::Accept, { 3, 0, 0, 0 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplyPreviewPresenter::countsOf(store, c.filter), c.counts) << (c.filter ? int(*c.filter) : -1);
    EXPECT_EQ(ApplyPreviewPresenter::countsOf({}, std::nullopt), ApplyPreviewPresenter::Counts {});
}

class ApplyPreview : public ::testing::Test {
protected:
    void SetUp() override { state = test::bootedStateWithoutThumbnails(); }

    // Scans `count` generated images and classifies them with the stub.
    QString scanImages(int count)
    {
        const QString in = dir.file(QStringLiteral("in"));
        QDir().mkpath(in);
        for (int i = 0; i < count; ++i)
            test::writeImage(in + QStringLiteral("/img%1.jpg").arg(i), { .noise = true });
        test::runTask(state->scanFolder(in));
        test::runTask(state->classifyAll());
        EXPECT_EQ(state->library().size(), count);
        return in;
    }

    static QStringList copiesIn(const QString& folder)
    {
        QStringList found;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.endsWith(QStringLiteral(".json")))
                found.append(path);
        }
        return found;
    }

    test::TempDir dir;
    std::unique_ptr<AppState> state;
};

// The list the window holds stops at 5,000 rows; the cards count every file.
TEST_F(ApplyPreview, CountsTheWholeLibraryPastTheListsCap)
{
    AppDatabase& db = *state->database();
    db.write([](Connection& c) {
          c.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000)\n"
                                   "INSERT INTO files(sha256, source_path, size_bytes, mtime_ns, ext, first_seen_at, "
                                   "last_seen_at) SELECT printf('%064d', i), '/p/' || i || '.jpg', 1, 0, 'jpg', 'x', "
                                   "'x' FROM n"));
          c.execute(QStringLiteral("INSERT INTO runs(kind, started_at, status) VALUES ('process', 'x', 'ok')"));
          // Every third file auto, every third review, every third skip (by confidence).
          c.execute(QStringLiteral("INSERT INTO predictions(file_id, run_id, category, confidence, orientation, "
                                   "model_id, prompt_version, created_at, status) SELECT id, 1, 'photo', "
                                   "CASE id % 3 WHEN 0 THEN 0.9 WHEN 1 THEN 0.5 ELSE 0.1 END, 0, 'stub', 'v', "
                                   "'2030-01-01T00:00:00Z', 'ok' FROM files"));
      }).waitForFinished();
    test::reload(*state);
    ASSERT_EQ(state->library().size(), 5000);
    ApplyPreviewPresenter sheet(state.get());
    EXPECT_EQ(sheet.totalCount(), 6000);
    EXPECT_EQ(sheet.autoCount(), 2000);
    EXPECT_EQ(sheet.reviewCount(), 2000);
    EXPECT_EQ(sheet.skipCount(), 2000);

    // A decision filter narrows the cards as it narrows the list.
    state->setFilterDecision(QVariant::fromValue(DecisionKind::Review));
    test::reload(*state);
    EXPECT_EQ(sheet.totalCount(), 2000);
    EXPECT_EQ(sheet.autoCount() + sheet.skipCount(), 0);
    EXPECT_EQ(sheet.reviewCount(), 2000);
}

TEST_F(ApplyPreview, OptionsStartFromThePreferences)
{
    state->preferences()->setAutoOnly(true);
    state->preferences()->setAutoRotate(false);
    ApplyPreviewPresenter sheet(state.get());
    EXPECT_TRUE(sheet.dryRun());
    EXPECT_TRUE(sheet.autoOnly());
    EXPECT_FALSE(sheet.autoRotate());
    EXPECT_EQ(sheet.runTitle(), QStringLiteral("Run dry-run"));
    sheet.setDryRun(false);
    EXPECT_EQ(sheet.runTitle(), QStringLiteral("Execute"));
    sheet.setAutoOnly(false);
    // The sheet does not write the preferences.
    EXPECT_TRUE(state->preferences()->autoOnly());
}

TEST_F(ApplyPreview, DestinationRowAndChooser)
{
    ApplyPreviewPresenter sheet(state.get());
    EXPECT_EQ(sheet.destinationText(), QStringLiteral("(not set)"));
    EXPECT_FALSE(sheet.canRun());
    sheet.execute();
    EXPECT_FALSE(sheet.running());

    const QString in = scanImages(1);
    const QString organized = *state->organizedFolder();
    EXPECT_EQ(sheet.destinationText(), organized);
    EXPECT_TRUE(sheet.destinationError().isEmpty());
    EXPECT_TRUE(sheet.canRun());

    sheet.chooseDestination(QUrl::fromLocalFile(in + QStringLiteral("/out")));
    EXPECT_EQ(*state->organizedFolder(), organized);
    EXPECT_FALSE(sheet.destinationError().isEmpty());
    sheet.chooseDestination(QUrl::fromLocalFile(dir.file(QStringLiteral("elsewhere"))));
    EXPECT_EQ(*state->organizedFolder(), dir.file(QStringLiteral("elsewhere")));
    EXPECT_TRUE(sheet.destinationError().isEmpty());
    // The chosen folder is the stored destination, for the settings and the next start.
    EXPECT_EQ(state->preferences()->organizedPath(), dir.file(QStringLiteral("elsewhere")));

    // One that could never be made (under a file) says so at the row and offers no run; a
    // run asked for all the same stops before its first copy and the row keeps saying why.
    test::writeBytes(dir.file(QStringLiteral("a-file")), "not a folder");
    const QString blocked = dir.file(QStringLiteral("a-file/Organized"));
    state->setOrganizedFolder(blocked);
    const QString sentence = QStringLiteral("Tavik cannot create %1: Not a directory").arg(blocked);
    EXPECT_EQ(sheet.destinationError(), sentence);
    EXPECT_FALSE(sheet.canRun());
    EXPECT_FALSE(QCoro::waitFor(state->runApply(false, false, true)).has_value());
    EXPECT_FALSE(sheet.hasReport());
    EXPECT_EQ(sheet.destinationError(), sentence);
    EXPECT_EQ(state->applyFailure().value_or(AppState::ApplyFailure {}).sentence, sentence);

    // A destination set elsewhere that the apply would refuse: said here, no run offered.
    state->setOrganizedFolder(QStringLiteral("relative/out"));
    EXPECT_FALSE(sheet.destinationError().isEmpty());
    EXPECT_FALSE(sheet.canRun());
}

TEST_F(ApplyPreview, DryRunThenRealRunOneAtATime)
{
    scanImages(4);
    const QString out = *state->organizedFolder();
    ApplyPreviewPresenter sheet(state.get());
    EXPECT_EQ(sheet.totalCount(), 4);
    EXPECT_EQ(sheet.autoCount() + sheet.reviewCount() + sheet.skipCount(), 4);

    // Hold the store's queue so the run stays on its first step after planning.
    std::binary_semaphore gate(0);
    sheet.execute();
    state->database()->write([&gate](Connection&) { gate.acquire(); });
    EXPECT_TRUE(sheet.running());
    EXPECT_FALSE(sheet.canRun());
    ASSERT_TRUE(waitFor([&] { return sheet.hasProgress(); }));
    EXPECT_EQ(sheet.progressCountText(), QStringLiteral("0 / 4"));
    EXPECT_DOUBLE_EQ(sheet.progressFraction(), 0.0);

    // Opened again meanwhile: it shows the run going on and offers no start.
    ApplyPreviewPresenter reopened(state.get());
    EXPECT_TRUE(reopened.running());
    EXPECT_FALSE(reopened.canRun());
    reopened.execute();
    gate.release();
    ASSERT_TRUE(waitFor([&] { return !sheet.running() && !reopened.running(); }));
    ASSERT_TRUE(sheet.hasReport());
    const ApplyReport preview = *sheet.report();
    EXPECT_EQ(preview.total, 4);
    EXPECT_TRUE(copiesIn(out).isEmpty());
    // The reopened sheet shows the result of the run it watched.
    EXPECT_EQ(reopened.resultText(), sheet.resultText());

    sheet.setDryRun(false);
    sheet.execute();
    ASSERT_TRUE(waitFor([&] { return !sheet.running(); }));
    ASSERT_TRUE(sheet.hasReport());
    const ApplyReport report = *sheet.report();
    EXPECT_EQ(report.errors, 0);
    EXPECT_EQ(report.copied, copiesIn(out).size());
    EXPECT_EQ(report.copied + report.pending + report.skipped, 4);
    // The preview promised what the run did.
    EXPECT_EQ(preview.copied, report.copied + report.skipped);
    EXPECT_EQ(preview.pending, report.pending);
    EXPECT_EQ(sheet.resultText(),
        QStringLiteral("copied: %1 · skipped: %2 · rotated: %3 · pending: %4 · errors: 0")
            .arg(report.copied)
            .arg(report.skipped)
            .arg(report.rotated)
            .arg(report.pending));
}

TEST_F(ApplyPreview, FailedRunRemovesTheEarlierResult)
{
    scanImages(1);
    ApplyPreviewPresenter sheet(state.get());
    sheet.execute();
    ASSERT_TRUE(waitFor([&] { return !sheet.running(); }));
    ASSERT_TRUE(sheet.hasReport());

    // A folder that holds a file of the library: the apply refuses it and reports nothing.
    const QString held = dir.file(QStringLiteral("held"));
    test::addFile(*state->database(), held + QStringLiteral("/x.jpg"));
    state->setOrganizedFolder(held);
    ASSERT_TRUE(sheet.canRun());
    sheet.execute();
    ASSERT_TRUE(waitFor([&] { return !sheet.running(); }));
    EXPECT_FALSE(sheet.hasReport());
    EXPECT_TRUE(sheet.resultText().isEmpty());
}

} // namespace
} // namespace tavik

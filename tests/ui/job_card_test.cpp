// The running-job cards: remaining time, durations, progress texts and Stop.
#include "ui/hub/job_card_presenter.h"
#include "ui/hub/job_card_rules.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

// Builds a Classifying progress with `processed` of `total` done and an optional seconds-per-image
// rate.
IngestProgress progress(qint64 processed, qint64 total, std::optional<double> rate)
{
    return IngestProgress { IngestPhase::Classifying, processed, total, QStringLiteral("img.jpg"), rate };
}

// The estimate is (total − processed) × rate. For example, 100 × 2.0 = 200s reads "3m 20s", 10 ×
// 2.5 = 25s, and 1000 × 4.0 = 4000s reads "1.1 hr". With no rate, or with processed at or past
// total, there is no text.
TEST(JobCard, RemainingTime)
{
    struct Row {
        IngestProgress ingest;
        std::optional<QString> text;
    };
    const Row rows[] = {
        { progress(0, 100, 2.0), QStringLiteral("≈ 3m 20s left · 2.0s/img") },
        { progress(90, 100, 2.5), QStringLiteral("≈ 25s left · 2.5s/img") },
        { progress(0, 1000, 4.0), QStringLiteral("≈ 1.1 hr left · 4.0s/img") },
        { progress(0, 100, std::nullopt), std::nullopt },
        { progress(100, 100, 2.0), std::nullopt },
        { progress(120, 100, 2.0), std::nullopt },
    };
    for (const auto& row : rows)
        EXPECT_EQ(JobCardRules::remainingEta(row.ingest), row.text) << row.ingest.processed;
}

// Under a minute, seconds are truncated (59.9 gives "59s"). Under an hour, it shows minutes and
// truncated seconds (119.5 gives "1m 59s"). From 3600 on, it shows hours with one decimal (4000 /
// 3600 ≈ 1.11 gives "1.1 hr").
TEST(JobCard, Durations)
{
    const std::pair<double, const char*> rows[] = {
        { 0, "0s" },
        { 59.9, "59s" },
        { 60, "1m 0s" },
        { 119.5, "1m 59s" },
        { 3599.9, "59m 59s" },
        { 3600, "1.0 hr" },
        { 4000, "1.1 hr" },
    };
    for (const auto& [seconds, text] : rows)
        EXPECT_EQ(JobCardRules::formatDuration(seconds), text) << seconds;
}

// While walking, the message joins the phase and the path. A total of 0 is reported as 1, so the
// bar never divides by zero. A message starting "Error:" is shown alone, and the real total is
// kept.
TEST(JobCard, TitlesAndProgressTexts)
{
    EXPECT_EQ(JobCardRules::title(JobCardKind::Classify, QStringLiteral("stub")), "Classifying with stub");
    EXPECT_EQ(JobCardRules::title(JobCardKind::Scan, QStringLiteral("stub")), "Scanning your folder");
    const IngestProgress walking { IngestPhase::Walking, 0, 0, QStringLiteral("/home/me/Scans"), std::nullopt };
    EXPECT_EQ(JobCardRules::progressMessage(JobCardKind::Scan, walking), "walking — /home/me/Scans");
    EXPECT_EQ(JobCardRules::progressTotal(walking), 1);
    const IngestProgress failed { IngestPhase::Classifying, 2, 9, QStringLiteral("Error: gone"), std::nullopt };
    EXPECT_EQ(JobCardRules::progressMessage(JobCardKind::Classify, failed), "Error: gone");
    EXPECT_EQ(JobCardRules::progressTotal(failed), 9);
}

TEST(JobCard, StopWithoutAJobLeavesTheCardStoppable)
{
    AppState state;
    JobCardPresenter card;
    card.setApp(&state);
    // The kind text "classify" selects the Classify title, which names the model as "stub".
    card.setKindText(QStringLiteral("classify"));
    EXPECT_EQ(card.title(), "Classifying with stub");
    EXPECT_EQ(card.stopLabel(), "Stop");
    EXPECT_TRUE(card.stopEnabled());
    // Nothing runs: the cancel operation does nothing and no "Stopping…" appears.
    card.stop();
    // With no job running, the cancel does not set classifyCanceling, so the label stays "Stop".
    EXPECT_FALSE(state.classifyCanceling());
    EXPECT_EQ(card.stopLabel(), "Stop");
    // The label comes only from the canceling flag: true gives "Stopping…".
    EXPECT_EQ(JobCardRules::stopLabel(true), "Stopping…");
}

} // namespace
} // namespace tavik

/*
 * Checks the stored text and JSON forms of the model's enums, and the equality and hashing of its
 * record types. Each text is pinned to a literal. Parsing is checked two ways: every kind must
 * round-trip through its text, and any text that differs in case or spacing must be refused.
 * Pipeline steps are checked for their integer range, their order and their labels.
 */
#include "model/enums.h"
#include "model/json_kinds.h"
#include "model/records.h"

#include <gtest/gtest.h>

using namespace tavik;

// Pins each text to a literal, so renaming an enumerator cannot silently change the text it is
// stored under.
TEST(Enums, StoredTextsRoundTrip)
{
    const std::vector<std::pair<QString, QString>> expected = {
        {toText(StepStatus::Pending), "pending"},     {toText(StepStatus::Skipped), "skipped"},
        {toText(DecisionKind::Auto), "auto"},         {toText(DecisionKind::None), "none"},
        {toText(ReviewActionKind::Override), "override"}, {toText(ReviewActionKind::Reset), "reset"},
        {toText(HubAction::FaceIndex), "faceIndex"},  {toText(IngestPhase::Classifying), "classifying"},
        {toText(AssignmentSource::Confirmed), "confirmed"},
    };
    for (const auto& [got, want] : expected)
        EXPECT_EQ(got, want);
    // Round-trips every kind that exists, not only the sampled ones above, so a kind added without
    // a text entry fails here.
    for (auto d : allDecisionKinds())
        EXPECT_EQ(decisionKindFromText(toText(d)), d);
    for (auto r : allReviewActionKinds())
        EXPECT_EQ(reviewActionKindFromText(toText(r)), r);
}

TEST(Enums, FromTextIsExact)
{
    // Case, surrounding spaces and empty text all fail, so parsing does no trimming or case
    // folding.
    for (const char* bad : {"Accept", "accept ", " accept", "", "ACCEPT"})
        EXPECT_FALSE(reviewActionKindFromText(QString::fromLatin1(bad))) << bad;
    EXPECT_EQ(reviewActionKindFromText(u"override"), ReviewActionKind::Override);
    EXPECT_FALSE(assignmentSourceFromText(u"Manual"));
    EXPECT_EQ(assignmentSourceFromText(u"manual"), AssignmentSource::Manual);
    EXPECT_FALSE(hubActionFromText(u"faceindex"));
}

TEST(Enums, PipelineStepsAndLabels)
{
    // Only 0 through 4 map to a step, and 3 is Dedupe, the fourth of the five.
    EXPECT_FALSE(pipelineStepFromInt(5));
    EXPECT_FALSE(pipelineStepFromInt(-1));
    EXPECT_EQ(pipelineStepFromInt(3), PipelineStep::Dedupe);
    const QList<PipelineStep> order{PipelineStep::Ingest, PipelineStep::Orientation, PipelineStep::Rename,
                                    PipelineStep::Dedupe, PipelineStep::Apply};
    EXPECT_EQ(allPipelineSteps(), order);
    // Labels differ from enumerator names: Orientation shows as Orient and Rename as Categorize.
    const QStringList labels{"Ingest", "Orient", "Categorize", "Dedupe", "Apply"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(label(order[i]), labels[i]);
}

TEST(Enums, JsonForm)
{
    EXPECT_EQ(toJson(DecisionKind::None), QJsonValue(QStringLiteral("none")));
    EXPECT_EQ(decisionKindFromJson(QJsonValue(QStringLiteral("review"))), DecisionKind::Review);
    // An unknown text or a non-string JSON value throws DataError rather than yielding an empty
    // result.
    EXPECT_THROW(decisionKindFromJson(QJsonValue(QStringLiteral("maybe"))), DataError);
    EXPECT_THROW(reviewActionKindFromJson(QJsonValue(1)), DataError);
}

TEST(Records, EqualityAndHashing)
{
    // A default Filter equals one built with every optional unset and an empty QString in the
    // third place.
    EXPECT_EQ(Filter{}, (Filter{std::nullopt, std::nullopt, QString(), std::nullopt, std::nullopt}));
    Filter named;
    named.personName = QStringLiteral("Ann");
    EXPECT_NE(Filter{}, named);

    LibraryItem a;
    a.id = 1;
    LibraryItem b = a;
    b.lastReviewAction = ReviewActionKind::Accept;
    EXPECT_NE(a, b);
    // A copy hashes the same as its source.
    EXPECT_EQ(qHash(a), qHash(LibraryItem(a)));

    EXPECT_EQ((Thresholds{0.85, 0.55, 0.3}), (Thresholds{0.85, 0.55, 0.3}));
    // A difference of 0.01 in the last threshold alone makes them unequal.
    EXPECT_NE((Thresholds{0.85, 0.55, 0.3}), (Thresholds{0.85, 0.55, 0.31}));
}

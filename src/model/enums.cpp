/*
 * Maps each shared enumeration to and from its stored text through one constant table per type,
 * searched linearly both ways. Each table pairs a case with its exact text. toText gives an empty
 * string for a value absent from its table, and the from-text functions give nullopt for any text
 * that does not match exactly, letter case included. Fixed case lists, integer conversion and
 * display labels for PipelineStep follow.
 */
#include "model/enums.h"

#include <array>
#include <utility>

namespace tavik {
namespace {

// One row per case: the value and its stored UTF-16 text, at compile time.
template <typename E, std::size_t N>
using Table = std::array<std::pair<E, const char16_t*>, N>;

constexpr Table<StepStatus, 4> kStepStatus{{{StepStatus::Pending, u"pending"},
                                            {StepStatus::Running, u"running"},
                                            {StepStatus::Complete, u"complete"},
                                            {StepStatus::Skipped, u"skipped"}}};
constexpr Table<DecisionKind, 5> kDecision{{{DecisionKind::Auto, u"auto"},
                                            {DecisionKind::Accept, u"accept"},
                                            {DecisionKind::Review, u"review"},
                                            {DecisionKind::Skip, u"skip"},
                                            {DecisionKind::None, u"none"}}};
constexpr Table<ReviewActionKind, 4> kReview{{{ReviewActionKind::Accept, u"accept"},
                                              {ReviewActionKind::Override, u"override"},
                                              {ReviewActionKind::Skip, u"skip"},
                                              {ReviewActionKind::Reset, u"reset"}}};
// faceIndex keeps its inner capital; only that exact spelling reads back.
constexpr Table<HubAction, 5> kHub{{{HubAction::Scan, u"scan"},
                                    {HubAction::Classify, u"classify"},
                                    {HubAction::Dedupe, u"dedupe"},
                                    {HubAction::Apply, u"apply"},
                                    {HubAction::FaceIndex, u"faceIndex"}}};
constexpr Table<IngestPhase, 6> kPhase{{{IngestPhase::Idle, u"idle"},
                                        {IngestPhase::Walking, u"walking"},
                                        {IngestPhase::Hashing, u"hashing"},
                                        {IngestPhase::Classifying, u"classifying"},
                                        {IngestPhase::Planning, u"planning"},
                                        {IngestPhase::Done, u"done"}}};
constexpr Table<AssignmentSource, 3> kSource{{{AssignmentSource::Manual, u"manual"},
                                              {AssignmentSource::Auto, u"auto"},
                                              {AssignmentSource::Confirmed, u"confirmed"}}};

// Returns the first row's text whose value matches; an empty string when no row does.
template <typename E, std::size_t N>
QString textOf(const Table<E, N>& table, E value)
{
    for (const auto& [e, text] : table) {
        if (e == value)
            return QString::fromUtf16(text);
    }
    return {};
}

// Exact comparison, so "Pending" or " pending" give nullopt.
template <typename E, std::size_t N>
std::optional<E> fromText(const Table<E, N>& table, QStringView text)
{
    for (const auto& [e, t] : table) {
        if (text == QStringView(t))
            return e;
    }
    return std::nullopt;
}

} // namespace

QString toText(StepStatus v) { return textOf(kStepStatus, v); }
QString toText(DecisionKind v) { return textOf(kDecision, v); }
QString toText(ReviewActionKind v) { return textOf(kReview, v); }
QString toText(HubAction v) { return textOf(kHub, v); }
QString toText(IngestPhase v) { return textOf(kPhase, v); }
QString toText(AssignmentSource v) { return textOf(kSource, v); }

std::optional<StepStatus> stepStatusFromText(QStringView t) { return fromText(kStepStatus, t); }
std::optional<DecisionKind> decisionKindFromText(QStringView t) { return fromText(kDecision, t); }
std::optional<ReviewActionKind> reviewActionKindFromText(QStringView t) { return fromText(kReview, t); }
std::optional<HubAction> hubActionFromText(QStringView t) { return fromText(kHub, t); }
std::optional<IngestPhase> ingestPhaseFromText(QStringView t) { return fromText(kPhase, t); }
std::optional<AssignmentSource> assignmentSourceFromText(QStringView t) { return fromText(kSource, t); }

// Built once on the first call; the returned reference stays valid for the process.
const QList<DecisionKind>& allDecisionKinds()
{
    static const QList<DecisionKind> all{DecisionKind::Auto, DecisionKind::Accept, DecisionKind::Review,
                                         DecisionKind::Skip, DecisionKind::None};
    return all;
}

const QList<ReviewActionKind>& allReviewActionKinds()
{
    static const QList<ReviewActionKind> all{ReviewActionKind::Accept, ReviewActionKind::Override,
                                             ReviewActionKind::Skip, ReviewActionKind::Reset};
    return all;
}

const QList<PipelineStep>& allPipelineSteps()
{
    static const QList<PipelineStep> all{PipelineStep::Ingest, PipelineStep::Orientation, PipelineStep::Rename,
                                         PipelineStep::Dedupe, PipelineStep::Apply};
    return all;
}

// Only 0 through 4 are accepted, the explicit values PipelineStep declares; 5 or -1 give nullopt.
std::optional<PipelineStep> pipelineStepFromInt(qint64 value)
{
    if (value < 0 || value > 4)
        return std::nullopt;
    return static_cast<PipelineStep>(value);
}

// The inverse of pipelineStepFromInt for every case: Dedupe gives 3.
int toInt(PipelineStep step) { return static_cast<int>(step); }

// Two labels differ from the case names: Orientation shows as "Orient", Rename as "Categorize".
QString label(PipelineStep step)
{
    switch (step) {
    case PipelineStep::Ingest: return QStringLiteral("Ingest");
    case PipelineStep::Orientation: return QStringLiteral("Orient");
    case PipelineStep::Rename: return QStringLiteral("Categorize");
    case PipelineStep::Dedupe: return QStringLiteral("Dedupe");
    case PipelineStep::Apply: return QStringLiteral("Apply");
    }
    // Reached only for a value outside the five declared cases.
    return {};
}

} // namespace tavik

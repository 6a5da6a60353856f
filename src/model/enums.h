#pragma once

// The enumerations every layer shares. Each case keeps the exact text the database,
// the plan and its sidecars store; from-text accepts only those texts, nothing looser.

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringView>

#include <optional>

namespace tavik {
Q_NAMESPACE

enum class StepStatus { Pending, Running, Complete, Skipped };
Q_ENUM_NS(StepStatus)

enum class DecisionKind { Auto, Accept, Review, Skip, None };
Q_ENUM_NS(DecisionKind)

enum class ReviewActionKind { Accept, Override, Skip, Reset };
Q_ENUM_NS(ReviewActionKind)

enum class HubAction { Scan, Classify, Dedupe, Apply, FaceIndex };
Q_ENUM_NS(HubAction)

enum class IngestPhase { Idle, Walking, Hashing, Classifying, Planning, Done };
Q_ENUM_NS(IngestPhase)

enum class PipelineStep { Ingest = 0, Orientation = 1, Rename = 2, Dedupe = 3, Apply = 4 };
Q_ENUM_NS(PipelineStep)

enum class AssignmentSource { Manual, Auto, Confirmed };
Q_ENUM_NS(AssignmentSource)

QString toText(StepStatus v);
QString toText(DecisionKind v);
QString toText(ReviewActionKind v);
QString toText(HubAction v);
QString toText(IngestPhase v);
QString toText(AssignmentSource v);

std::optional<StepStatus> stepStatusFromText(QStringView text);
std::optional<DecisionKind> decisionKindFromText(QStringView text);
std::optional<ReviewActionKind> reviewActionKindFromText(QStringView text);
std::optional<HubAction> hubActionFromText(QStringView text);
std::optional<IngestPhase> ingestPhaseFromText(QStringView text);
std::optional<AssignmentSource> assignmentSourceFromText(QStringView text);

// Cases in declaration order, for the types the Parts list "all cases" of.
const QList<DecisionKind>& allDecisionKinds();
const QList<ReviewActionKind>& allReviewActionKinds();
const QList<PipelineStep>& allPipelineSteps();

std::optional<PipelineStep> pipelineStepFromInt(qint64 value);
int toInt(PipelineStep step);
// The display label; the timeline bar shows it upper-cased.
QString label(PipelineStep step);

} // namespace tavik

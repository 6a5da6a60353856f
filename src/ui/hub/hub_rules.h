#pragma once

// What the hub shows, as plain functions of one snapshot of the application state: the
// content choice, the mascot and status line, the four counters, the five cards with
// their texts, estimates and enabling, and the recommendation. The presenter takes the
// snapshot; the tests build snapshots by hand.

#include "app/state/app_state.h"
#include "store/answer_queries.h"

#include <QList>
#include <QString>
#include <optional>

namespace tavik {

struct HubSnapshot {
    AppDatabase::LibraryStats stats;
    std::optional<HubAction> hubBusy;
    IngestProgress ingest;
    // Whether a scan, classify or apply job is actually running (its task exists).
    bool scanRunning = false;
    bool classifyRunning = false;
    bool applyRunning = false;
    bool classifierIsStub = true;
    QString modelID = QStringLiteral("stub");
    QList<Person> persons;
    bool libraryEmpty = true;
    AppState::HubChoice recommended = AppState::HubChoice::None;
    // How the newest classification's answers went, as the store keeps them.
    AnswerQueries::ClassifyAnswers answers;
    // What each job of this session did not do (AppState's tallies).
    std::optional<JobTally> scanTally;
    std::optional<JobTally> classifyTally;
    std::optional<JobTally> faceTally;
};

enum class HubContent { ClassifyJob, ScanJob, CardPage };

// The mascot's states, in the order the mascot view numbers them.
enum class RobotAction { Idle, Scanning, Classifying, Applying, Done };

enum class HubCardKind { Classify, Dedupe, Review, Apply, People };

struct HubCard {
    HubCardKind kind = HubCardKind::Classify;
    QString icon;
    QString title;
    QString subtitle;
    QString eta;
    bool enabled = false;
    bool recommended = false;
    std::optional<QString> modelLabel;
};

struct HubCounter {
    qint64 value = 0;
    // Upper case, as drawn.
    QString label;
    std::optional<QString> hint;
};

namespace HubRules {

HubContent content(const HubSnapshot& s);
RobotAction robotAction(const HubSnapshot& s);
QString statusLine(RobotAction action);

// The classify card's estimate for `pending` files.
QString classifyEta(qint64 pending, bool stub, const QString& modelID);
double secondsPerPhoto(bool stub, const QString& modelID);
QString peopleSubtitle(const QList<Person>& persons);
QList<HubCard> cards(const HubSnapshot& s);
QList<HubCounter> counters(const AppDatabase::LibraryStats& stats);

// The "Error: …" text a failed scan or classification left behind, or, when the newest
// classification stored answers of which none could be read, that the model's answers
// could not be read (from the store, so also after a restart); only while no such job
// runs. The card page shows it in place of the job card.
std::optional<QString> failedJobMessage(const HubSnapshot& s);

// What the scan, the classification and the face detection of this session did not do,
// one line each in that order ("1 of 56 files could not be recorded. 1 path could not be
// read."), each until its own job runs again, and, when the log names some of them, a
// last sentence pointing there; no classification line where failedJobMessage already
// says all of it. Nothing while a scan or a classification runs.
std::optional<QString> jobProblems(const HubSnapshot& s);

} // namespace HubRules

} // namespace tavik

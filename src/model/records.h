#pragma once

// Plain value records shared by the store, the engine, the application state and the
// views. Copying one copies everything; none refers to another object.

#include "model/enums.h"
#include "model/faces.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace tavik {

struct IngestProgress {
    IngestPhase phase = IngestPhase::Idle;
    qint64 processed = 0;
    qint64 total = 0;
    QString message;
    std::optional<double> secondsPerItem;
    // A classification's answers so far: those the parser read, and those it could not
    // (no labels in them). Files the model gave no answer for count in neither.
    qint64 readable = 0;
    qint64 unreadable = 0;
    // A scan's end: the files it found but could not record, and the paths its walk
    // could not read at all.
    qint64 notRecorded = 0;
    qint64 unreadPaths = 0;

    bool operator==(const IngestProgress&) const = default;
};

struct Thresholds {
    double autoApply = 0.85;
    double review = 0.55;
    double skip = 0.3;

    bool operator==(const Thresholds&) const = default;
};

struct Filter {
    std::optional<QString> category;
    std::optional<DecisionKind> decision;
    QString query;
    std::optional<qint64> personID;
    std::optional<QString> personName;

    bool operator==(const Filter&) const = default;
};

struct LibraryItem {
    qint64 id = 0;
    QString sourcePath;
    QString ext;
    QString sha256;
    std::optional<QString> category;
    std::optional<QString> sublabel;
    std::optional<QString> caption;
    std::optional<QString> dateGuess;
    std::optional<QString> ocrText;
    std::optional<double> confidence;
    int orientation = 0;
    std::optional<ReviewActionKind> lastReviewAction;
    DecisionKind decision = DecisionKind::None;

    bool operator==(const LibraryItem&) const = default;
};

struct UndoStep {
    QList<qint64> fileIDs;
    // The first file's previous action; `previousActions` holds each file's, in the order
    // of `fileIDs`, since the files of one batch need not have had the same one.
    std::optional<ReviewActionKind> previousAction;
    ReviewActionKind appliedAction = ReviewActionKind::Accept;
    QList<std::optional<ReviewActionKind>> previousActions;

    bool operator==(const UndoStep&) const = default;
};

struct ApplyProgress {
    qint64 processed = 0;
    qint64 total = 0;
    QString current;

    bool operator==(const ApplyProgress&) const = default;
};

// The result of one apply run; counted by the applier.
struct ApplyReport {
    qint64 total = 0;
    qint64 copied = 0;
    qint64 skipped = 0;
    qint64 rotated = 0;
    qint64 pending = 0;
    qint64 errors = 0;
    bool canceled = false;

    bool operator==(const ApplyReport&) const = default;
};

struct PendingFaceSuggestions {
    struct Candidate {
        qint64 id = 0;
        qint64 fileID = 0;
        FaceBBox bbox;
        double distance = 0;

        bool operator==(const Candidate&) const = default;
    };

    qint64 personID = 0;
    QString personName;
    QList<Candidate> candidates;

    bool operator==(const PendingFaceSuggestions&) const = default;
};

size_t qHash(const LibraryItem& item, size_t seed = 0);
size_t qHash(const Thresholds& t, size_t seed = 0);
size_t qHash(const Filter& f, size_t seed = 0);

} // namespace tavik

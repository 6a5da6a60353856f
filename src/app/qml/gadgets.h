/*
 * Declares one Q_GADGET per record type the views show. Each gadget holds its record in a public
 * field named value and exposes the fields as read-only properties. Plain fields are returned as
 * they are, and optional ones go through QVariant. A nested box comes back as another gadget built
 * from the inner field. The two gadgetVariant templates wrap a record, or an optional record, into
 * a QVariant for QML.
 */
#pragma once

// Read-only QML views of the plain records the state object holds. Each wraps one record
// by value; an absent optional reads as undefined (QVariant()).

#include "model/faces.h"
#include "model/records.h"

#include <QMetaType>
#include <QVariant>
#include <QVariantList>

namespace tavik {

// Only secondsPerItem is a QVariant property, because that field is optional; QML sees undefined
// until the record carries a value.
class QmlIngestProgress {
    Q_GADGET
    Q_PROPERTY(tavik::IngestPhase phase READ phase)
    Q_PROPERTY(qint64 processed READ processed)
    Q_PROPERTY(qint64 total READ total)
    Q_PROPERTY(QString message READ message)
    Q_PROPERTY(QVariant secondsPerItem READ secondsPerItem)
public:
    // Public so a gadget can be built by brace initialisation from its record, as gadgetVariant
    // and the candidates list do.
    IngestProgress value;
    IngestPhase phase() const { return value.phase; }
    qint64 processed() const { return value.processed; }
    qint64 total() const { return value.total; }
    QString message() const { return value.message; }
    QVariant secondsPerItem() const;
};

class QmlThresholds {
    Q_GADGET
    Q_PROPERTY(double autoApply READ autoApply)
    Q_PROPERTY(double review READ review)
    Q_PROPERTY(double skip READ skip)
public:
    Thresholds value;
    double autoApply() const { return value.autoApply; }
    double review() const { return value.review; }
    double skip() const { return value.skip; }
};

// Every criterion except query is optional and reads as undefined in QML when unset. query is
// plain text, so an unset query reads as an empty string rather than undefined.
class QmlFilter {
    Q_GADGET
    Q_PROPERTY(QVariant category READ category)
    Q_PROPERTY(QVariant decision READ decision)
    Q_PROPERTY(QString query READ query)
    Q_PROPERTY(QVariant personID READ personID)
    Q_PROPERTY(QVariant personName READ personName)
public:
    Filter value;
    QVariant category() const;
    QVariant decision() const;
    QString query() const { return value.query; }
    QVariant personID() const;
    QVariant personName() const;
};

// Mirrors ApplyProgress field for field; current is the text the record carries, passed through
// unchanged.
class QmlApplyProgress {
    Q_GADGET
    Q_PROPERTY(qint64 processed READ processed)
    Q_PROPERTY(qint64 total READ total)
    Q_PROPERTY(QString current READ current)
public:
    ApplyProgress value;
    qint64 processed() const { return value.processed; }
    qint64 total() const { return value.total; }
    QString current() const { return value.current; }
};

class QmlApplyReport {
    Q_GADGET
    Q_PROPERTY(qint64 total READ total)
    Q_PROPERTY(qint64 copied READ copied)
    Q_PROPERTY(qint64 skipped READ skipped)
    Q_PROPERTY(qint64 rotated READ rotated)
    Q_PROPERTY(qint64 pending READ pending)
    Q_PROPERTY(qint64 errors READ errors)
    Q_PROPERTY(bool canceled READ canceled)
public:
    // The counts are passed through as stored; nothing here checks that they add up to total.
    ApplyReport value;
    qint64 total() const { return value.total; }
    qint64 copied() const { return value.copied; }
    qint64 skipped() const { return value.skipped; }
    qint64 rotated() const { return value.rotated; }
    qint64 pending() const { return value.pending; }
    qint64 errors() const { return value.errors; }
    bool canceled() const { return value.canceled; }
};

class QmlFaceIndexProgress {
    Q_GADGET
    Q_PROPERTY(qint64 processed READ processed)
    Q_PROPERTY(qint64 total READ total)
    Q_PROPERTY(QString message READ message)
    Q_PROPERTY(bool canceled READ canceled)
public:
    FaceIndexProgress value;
    qint64 processed() const { return value.processed; }
    qint64 total() const { return value.total; }
    QString message() const { return value.message; }
    bool canceled() const { return value.canceled; }
};

// Four doubles copied from the face record's box as they stand, with no conversion.
class QmlFaceBox {
    Q_GADGET
    Q_PROPERTY(double x READ x)
    Q_PROPERTY(double y READ y)
    Q_PROPERTY(double w READ w)
    Q_PROPERTY(double h READ h)
public:
    FaceBBox value;
    double x() const { return value.x; }
    double y() const { return value.y; }
    double w() const { return value.w; }
    double h() const { return value.h; }
};

class QmlFaceCandidate {
    Q_GADGET
    Q_PROPERTY(qint64 id READ id)
    Q_PROPERTY(qint64 fileID READ fileID)
    Q_PROPERTY(tavik::QmlFaceBox bbox READ bbox)
    Q_PROPERTY(double distance READ distance)
public:
    // A candidate is one entry of PendingFaceSuggestions, copied by value into the gadget.
    PendingFaceSuggestions::Candidate value;
    qint64 id() const { return value.id; }
    qint64 fileID() const { return value.fileID; }
    // The braces build a QmlFaceBox from the candidate's box on every read; no box gadget is kept
    // between reads.
    QmlFaceBox bbox() const { return { value.bbox }; }
    double distance() const { return value.distance; }
};

class QmlFaceSuggestions {
    Q_GADGET
    Q_PROPERTY(qint64 personID READ personID)
    Q_PROPERTY(QString personName READ personName)
    // A list of QmlFaceCandidate, nearest first.
    Q_PROPERTY(QVariantList candidates READ candidates)
public:
    // The candidates getter is defined out of line because it wraps each candidate in its own
    // gadget.
    PendingFaceSuggestions value;
    qint64 personID() const { return value.personID; }
    QString personName() const { return value.personName; }
    QVariantList candidates() const;
};

// Four of the observation's fields are optional, so their getters return QVariant and are defined
// out of line.
class QmlFaceObservation {
    Q_GADGET
    Q_PROPERTY(qint64 id READ id)
    Q_PROPERTY(qint64 fileID READ fileID)
    Q_PROPERTY(tavik::QmlFaceBox bbox READ bbox)
    Q_PROPERTY(QVariant detectQuality READ detectQuality)
    Q_PROPERTY(QVariant assignedPersonID READ assignedPersonID)
    Q_PROPERTY(QVariant assignmentSource READ assignmentSource)
    Q_PROPERTY(QVariant assignmentConfidence READ assignmentConfidence)
public:
    FaceObservation value;
    qint64 id() const { return value.id; }
    qint64 fileID() const { return value.fileID; }
    QmlFaceBox bbox() const { return { value.bbox }; }
    QVariant detectQuality() const;
    QVariant assignedPersonID() const;
    QVariant assignmentSource() const;
    QVariant assignmentConfidence() const;
};

// Wraps a record for QML: QVariant::fromValue(QmlX{record}).
template <typename Gadget, typename Record> QVariant gadgetVariant(const Record& record)
{
    // Gadget must be brace-constructible from one Record, for example
    // gadgetVariant<QmlThresholds>(thresholds).
    return QVariant::fromValue(Gadget { record });
}

// An optional record as a gadget, undefined when absent.
template <typename Gadget, typename Record> QVariant gadgetVariant(const std::optional<Record>& record)
{
    // An empty optional gives an invalid QVariant, which QML reads as undefined rather than as a
    // gadget holding default fields. A std::optional argument selects this overload because it is
    // the more specialised one.
    return record ? QVariant::fromValue(Gadget { *record }) : QVariant();
}

} // namespace tavik

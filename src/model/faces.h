#pragma once

// Face records, the embedding blob codec and the cosine distance used to suggest faces.

#include "model/enums.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace tavik {

// A face box normalised to the image, origin top-left, y growing downward.
struct FaceBBox {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;

    bool operator==(const FaceBBox&) const = default;

    QJsonObject toJson() const;
    // Throws DataError (model/json_kinds.h) when a key is missing or not a number.
    static FaceBBox fromJson(const QJsonObject& object);
};

size_t qHash(const FaceBBox& b, size_t seed = 0);

struct FaceObservation {
    qint64 id = 0;
    qint64 fileID = 0;
    FaceBBox bbox;
    QList<float> embedding;
    std::optional<double> detectQuality;
    std::optional<qint64> assignedPersonID;
    std::optional<AssignmentSource> assignmentSource;
    std::optional<double> assignmentConfidence;

    bool operator==(const FaceObservation&) const = default;
};

struct Person {
    qint64 id = 0;
    QString name;
    QString createdAt;
    qint64 faceCount = 0;

    bool operator==(const Person&) const = default;
};

size_t qHash(const Person& p, size_t seed = 0);

struct FaceIndexProgress {
    qint64 processed = 0;
    qint64 total = 0;
    QString message;
    bool canceled = false;
    // Of the files processed, those that could not be read (or their faces computed).
    qint64 unreadable = 0;

    bool operator==(const FaceIndexProgress&) const = default;
};

namespace FaceEmbeddingCodec {
// IEEE 754 single floats, 4 bytes each, least significant byte first, no header.
QByteArray encode(const QList<float>& embedding);
// Empty when the blob is shorter than 4 x count bytes or count is not positive.
QList<float> decode(const QByteArray& blob, qint64 count);
} // namespace FaceEmbeddingCodec

namespace FaceSimilarity {
// 1 - cos on the common prefix, accumulated in double; 2.0 for empty or zero vectors.
double cosineDistance(const QList<float>& a, const QList<float>& b);
} // namespace FaceSimilarity

} // namespace tavik

#pragma once

// Records only the store produces: the rows handed to the jobs, and duplicate groups.

#include "model/faces.h"
#include "util/safe_open.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <optional>

namespace tavik {

// The classification cut-off: a successful prediction created before it (compared as
// text) is not a current real classification. Shared with the plan builder.
inline constexpr const char* predictionCutoff = "2026-04-29T04:30:00+00:00";

// One file a job still has to process: its id, its local path and, for classification,
// its folder hint.
struct FileToProcess {
    qint64 id = 0;
    QString sourcePath;
    std::optional<QString> folderHint;

    bool operator==(const FileToProcess&) const = default;
};

// A file as a scan saw it at `path`: the identity of what was hashed there.
struct SeenFile {
    qint64 fileID = 0;
    QString path;
    FileIdentity identity;

    bool operator==(const SeenFile&) const = default;
};

// One detected face as the face indexer hands it over.
struct NewFaceObservation {
    FaceBBox bbox;
    QList<float> embedding;
    std::optional<double> quality;

    bool operator==(const NewFaceObservation&) const = default;
};

// One copy in a duplicate group: the file's own path carries its files id, an alias path
// the negated file_aliases id, so the two never collide.
struct DuplicateMember {
    qint64 fileID = 0;
    QString sourcePath;
    qint64 sizeBytes = 0;

    bool operator==(const DuplicateMember&) const = default;
};

size_t qHash(const DuplicateMember& m, size_t seed = 0);

// The copies of one content hash found at several paths: the file's own path first.
struct DuplicateGroup {
    QString sha256;
    QList<DuplicateMember> members;

    const QString& id() const { return sha256; }
    // The member with the shortest path (in user-perceived characters); ties go to the
    // smaller fileID, so an alias of equal length wins. Nothing for an empty group.
    std::optional<DuplicateMember> recommendedKeeper() const;

    bool operator==(const DuplicateGroup&) const = default;
};

size_t qHash(const DuplicateGroup& g, size_t seed = 0);

// Counts in user-perceived characters (grapheme clusters); for ASCII, the byte count.
qsizetype perceivedLength(const QString& text);

} // namespace tavik

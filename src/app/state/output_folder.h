#pragma once

// The default output folder of a scan: "Organized" beside the scanned folder, unless that
// folder would be the scanned folder itself, lie inside it or contain it (links resolved).

#include <QString>
#include <optional>

namespace tavik::OutputFolder {

std::optional<QString> defaultFor(const QString& scannedFolder);

// True when the two paths are the same folder or one lies inside the other, after
// resolving links as far as the paths exist.
bool overlaps(const QString& a, const QString& b);

// Why `folder` cannot be the destination of files ingested from `ingested` (none when
// not known), as a sentence for the person choosing it; nothing when it can.
std::optional<QString> refusal(const QString& folder, const std::optional<QString>& ingested);

// Whether the copies could land in `folder` (an absolute path), found without creating
// anything: nothing when the folder exists and can be written, or when its nearest
// existing ancestor is a folder that can be written (so it can be made); otherwise one
// sentence for the person: "Tavik cannot create <folder>: <reason>" or "Tavik cannot write
// to <folder>: <reason>".
std::optional<QString> creationProblem(const QString& folder);

// Makes `folder` with any missing parents and checks that it can be written; the same
// sentences as creationProblem() when it cannot.
std::optional<QString> prepare(const QString& folder);

} // namespace tavik::OutputFolder

#pragma once

// The default output folder of a scan, and making a chosen one. Whether a folder may be
// the output at all is OutputCheck::refusal()'s to say.

#include <QString>
#include <optional>

namespace tavik::OutputFolder {

// "Organized" beside the scanned folder, unless that folder would be the scanned folder
// itself, lie inside it or contain it (links resolved).
std::optional<QString> defaultFor(const QString& scannedFolder);

// Makes `folder` with any missing parents and checks that it can be written, as the
// applier does before its first copy: nothing when it can, else its sentence ("Tavik
// cannot create <folder>: <reason>" or "Tavik cannot write to <folder>: <reason>").
std::optional<QString> prepare(const QString& folder);

} // namespace tavik::OutputFolder

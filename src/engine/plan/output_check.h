#pragma once

// Whether a folder may take an apply's copies, decided before anything is made or stored.
// Settings, the folder chooser, the apply step and sheet, the application state and the
// applier all ask this one function, so they refuse the same folders with the same
// sentence.

#include <QString>
#include <QStringList>
#include <optional>

namespace tavik::OutputCheck {

// Why `folder` cannot be an apply's output folder, as one sentence for the person; nothing
// when it can. Refused, in this order:
//  - a path that does not start at the root: "The destination must be an absolute folder
//    path.";
//  - a folder that is one of `scannedFolders`, lies inside one or holds one (links resolved
//    as far as the paths exist): "The destination must lie outside the ingested folder
//    <scanned>.";
//  - a folder that cannot be made (its nearest existing ancestor is not a folder, or takes
//    no new entry): "Tavik cannot create <folder>: <reason>";
//  - an existing folder that takes no new file: "Tavik cannot write to <folder>: <reason>".
// Whether a folder takes new entries is tried, not read from its permissions (which say
// nothing for root, a read-only mount seen through them, or /proc): an unnamed temporary
// file is opened in it and closed, or where the file system has none, a probe file is
// made and removed at once. No folder is ever made.
std::optional<QString> refusal(const QString& folder, const QStringList& scannedFolders);

// The same, with what kind of refusal it is: the applier refuses a folder in the wrong
// place for any run, one that cannot be made or written only for a run that writes.
struct Refusal {
    enum class Kind { NotAbsolute, Overlaps, CannotCreate, CannotWrite };
    Kind kind = Kind::NotAbsolute;
    QString sentence;
};
std::optional<Refusal> check(const QString& folder, const QStringList& scannedFolders);

// True when the two paths are the same folder or one lies inside the other, after
// resolving links as far as the paths exist.
bool overlaps(const QString& a, const QString& b);

} // namespace tavik::OutputCheck

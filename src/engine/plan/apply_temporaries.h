#pragma once

// The temporary files of an apply: the names a run writes before a copy takes its final
// name, and the removal of those a stopped run left behind.

#include "engine/plan/folder_handle.h"

#include <QRegularExpression>
#include <QString>

namespace tavik::applying {

// A run's own temporary names carry this, so no other run (another process, another
// library) ever takes one of them for its own or for a stale one.
QString newRunToken();

// The temporaries of any run: "<name>.<file id>.<run token>.partial", and the turned copy
// beside one ("... .partial.upright.partial"). Sidecars' are "<name>.json.<id>.<token>.partial".
const QRegularExpression& temporaryPattern();

// With the lock held, no other run is writing here: temporary files of other runs are
// leftovers of runs that stopped.
void removeOtherRunsTemporaries(const FolderHandle& folder, const QString& ownToken);

// This run's own temporary names of the entry, and, while the run holds the folder's
// lock, the names of it that runs of earlier versions used (with the file id but no
// run token, or shared by every entry of a name).
void removeEntryTemporaries(
    const FolderHandle& folder, const QString& name, qint64 fileID, const QString& runToken, bool locked);

// Only this run's own: whatever else lies beside the name is another's.
void removeOwnTemporaries(const FolderHandle& folder, const QString& name, qint64 fileID, const QString& runToken);

} // namespace tavik::applying

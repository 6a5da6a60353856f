#pragma once

// The temporary files of an apply: the names a run writes before a copy takes its final
// name, and the removal of those a stopped run left behind. A run removes only what it can
// show was written by a run of this library: a name carrying a token the library recorded
// (once that run ended or its process is gone), or a copy whose bytes are all or the
// beginning of the source it stands for. Anything else stays, named in the log.

#include "engine/plan/folder_handle.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <set>

namespace tavik {
class AppDatabase;
}

namespace tavik::applying {

// A run's own temporary names carry this, so no other run (another process, another
// library) ever takes one of them for its own or for a stale one.
QString newRunToken();

// Only this run's own: whatever else lies beside the name is another's.
void removeOwnTemporaries(const FolderHandle& folder, const QString& name, qint64 fileID, const QString& runToken);

// Judges and removes what other runs left, for a run that holds the output folder's lock.
class Leftovers {
public:
    // Reads the tokens the library recorded; `ownToken` must be among them by then.
    Leftovers(AppDatabase& db, QString ownToken);

    // Other runs' temporaries in `folder`, by their names' tokens.
    void sweep(const FolderHandle& folder);

    // The names earlier versions gave an entry's temporaries beside `name` (with the file
    // id but no token, or shared by every entry of a name): a copy among them goes when its
    // bytes are all or the beginning of one of `sources`, the paths of its content.
    void removeBeside(const FolderHandle& folder, const QString& name, qint64 fileID, const QStringList& sources);

private:
    void loadTokens();
    // Names a leftover that stays in the log, once a run.
    void keep(const FolderHandle& folder, const QString& name, const QString& why);
    // Removes the copy `name` when it holds all or the beginning of a source; else it stays.
    void removeCopyOf(const FolderHandle& folder, const QString& name, const QStringList& sources);

    AppDatabase& m_db;
    QString m_own;
    QHash<QString, bool> m_tokens; // recorded token -> its run ended or its process is gone
    std::set<QString> m_named;
};

} // namespace tavik::applying

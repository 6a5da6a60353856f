#pragma once

// The output folder of an apply: made and checked before the first copy, held open by
// descriptor, and locked for the whole run so that no other apply writes into it.
//
// Two locks keep other applies out. flock(2) on ".tavik-apply.lock" belongs to the open
// file description and goes with its process; a file system that keeps no such locks
// refuses it. An owner entry, ".tavik-apply.owner", made by an exclusive create and naming
// the process that holds it, works wherever an exclusive create does, also across
// machines that see one folder; an entry is stale only once its owner is provably gone.
// Before each sweep and each commit the run checks that both names still lead to the very
// files it holds: when one was removed meanwhile, another run may have made its own.

#include "engine/plan/apply_temporaries.h"
#include "engine/plan/folder_handle.h"
#include "util/unique_fd.h"

#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace tavik {
class AppDatabase;
}

namespace tavik::applying {

// Makes the output folder with any missing parents, opens it and checks that it takes new
// files. Throws AppError("Applier", 2) with one sentence for the person when it cannot.
UniqueFd openOutputFolder(const QString& path);

// The output root, opened when a real run starts (a dry run never creates it), and the
// locks that keep other applies out of it for the whole run.
class OutputRoot {
public:
    OutputRoot(QString path, AppDatabase& db);
    ~OutputRoot();
    OutputRoot(const OutputRoot&) = delete;
    OutputRoot& operator=(const OutputRoot&) = delete;

    const QString& runToken() const { return m_token; }

    // Creates the folder, checks that it takes new files and takes its locks. Throws
    // AppError("Applier", 2) when the folder cannot be created or written, and
    // AppError("Applier", 9) while another apply holds them.
    void open();

    // Records this run's token in the library before its first temporary file.
    void recordRun(qint64 runID);

    // The folder below the output root, swept of other runs' leftovers the first time.
    // Throws AppError("Applier", 10) once the run no longer holds its locks.
    FolderHandle folderFor(const QString& dst);

    // When a lock's name no longer leads to the file this run holds, takes it again and
    // starts a new generation; throws AppError("Applier", 10) when it cannot.
    void checkLocks();
    // What was judged while the locks were held without a break since: copies prepared
    // in an earlier generation throw AppError("Applier", 10) instead of taking a name.
    qint64 generation() const { return m_generation; }
    void checkPreparedUnder(qint64 generation) const;

    Leftovers& leftovers() { return *m_leftovers; }

private:
    void takeFileLock(int folder);
    void takeOwnerEntry(int folder);
    bool createOwnerEntry(int folder);
    // Removes the entry judged stale when the name still leads to it; false otherwise.
    bool removeStaleEntry(int folder, int judged);

    QString m_path;
    AppDatabase& m_db;
    QString m_token;
    std::optional<FolderHandle> m_root;
    UniqueFd m_lock; // flocked, when the file system keeps such locks
    UniqueFd m_owner; // the owner entry
    std::unique_ptr<Leftovers> m_leftovers;
    QSet<QString> m_swept;
    qint64 m_generation = 0;
};

} // namespace tavik::applying

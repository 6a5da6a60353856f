#pragma once

// The output folder of an apply: made and checked before the first copy, held open by
// descriptor, and locked for the whole run so that no other apply writes into it.

#include "engine/plan/folder_handle.h"
#include "util/unique_fd.h"

#include <QSet>
#include <QString>
#include <optional>

namespace tavik::applying {

// Makes the output folder with any missing parents, opens it and checks that it takes new
// files. Throws AppError("Applier", 2) with one sentence for the person when it cannot.
UniqueFd openOutputFolder(const QString& path);

// The output root, opened when a real run starts (a dry run never creates it), and the
// lock that keeps other applies out of it for the whole run.
class OutputRoot {
public:
    explicit OutputRoot(QString path);

    const QString& runToken() const { return m_token; }
    // Whether this run holds the folder's lock; only then are other runs' leftovers removed.
    bool locked() const { return m_locked; }

    // Creates the folder, checks that it takes new files and takes its lock. Throws
    // AppError("Applier", 2) when the folder cannot be created or written, and
    // AppError("Applier", 9) while another apply holds the lock.
    void open();

    FolderHandle folderFor(const QString& dst);

private:
    // flock(2) belongs to the open file description, so another process and another apply
    // of this one both conflict with it (NFS carries it to the server as a lock of the whole
    // file). False, with a warning, on a file system that keeps no locks: the run goes on
    // as before there.
    bool takeLock(int fd) const;

    QString m_path;
    QString m_token;
    std::optional<FolderHandle> m_root;
    UniqueFd m_lock;
    bool m_locked = false;
    QSet<QString> m_swept;
};

} // namespace tavik::applying

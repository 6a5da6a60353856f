#pragma once

// A folder of the output tree held open by descriptor, and the file operations an apply
// makes in it, all by name relative to that descriptor. Folders below the output root are
// opened one level at a time without following links, so a link put in place of a
// category folder (or swapped in while an apply runs) can never send a write elsewhere.

#include "util/unique_fd.h"

#include <QString>
#include <QStringList>
#include <utility>

namespace tavik {

class FolderHandle {
public:
    enum class Kind { Absent, Regular, Other };

    // Takes over a folder descriptor opened by the caller (the output root, which is the
    // folder the person chose and may be reached through links).
    static FolderHandle adopt(UniqueFd fd, QString path) { return FolderHandle(std::move(fd), std::move(path)); }

    // The folder `components` below this one, creating missing levels. Every level must be
    // a real folder: a link, a file or anything else in the way throws AppError("Applier", 6).
    FolderHandle openBelow(const QStringList& components) const;

    int fd() const { return m_fd.get(); }
    const QString& path() const { return m_path; }
    QString pathOf(const QString& name) const;

    // What lies under `name`, links not followed.
    Kind kindOf(const QString& name) const;
    // Size in bytes of the regular file `name`, 0 when it cannot be read.
    qint64 sizeOf(const QString& name) const;
    // `name` opened for reading when it is a regular file (not a link); an empty handle
    // otherwise.
    UniqueFd openRegular(const QString& name) const;
    // A new file `name` for writing; fails (AppError "File") when anything is there.
    UniqueFd createNew(const QString& name) const;
    void removeQuietly(const QString& name) const;
    // Atomically gives the file `from` the name `to`, replacing what was there.
    void rename(const QString& from, const QString& to) const;
    // Gives the file `from` the name `to` only when no file holds that name, as the file
    // system compares names (one that folds case refuses "ss" beside "ß"). False, with
    // `from` left as it was, when refused; throws AppError("File") on other failures.
    bool renameIfFree(const QString& from, const QString& to) const;
    // Flushes the folder's entries (new names, renames) to the disk.
    void sync() const;

    // A path that reaches an open descriptor, for libraries that only take paths.
    static QString descriptorPath(int fd);

private:
    FolderHandle(UniqueFd fd, QString path)
        : m_fd(std::move(fd))
        , m_path(std::move(path))
    {
    }

    UniqueFd m_fd;
    QString m_path;
};

} // namespace tavik

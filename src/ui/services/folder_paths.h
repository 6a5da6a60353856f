#pragma once

// The rules of the folder dialog that do not depend on its state: what a typed location
// means, whether a path may be chosen as a folder, and naming and making a new folder.

#include <QString>
#include <QVector>

namespace tavik::FolderPaths {

// `path` with a leading "~" (alone or before "/") replaced by `home`; otherwise unchanged.
QString expandHome(const QString& path, const QString& home);

// A location as typed: blanks around it are dropped, "~" alone or before "/" is `home`,
// a relative path is taken from `base` (the folder being shown). Returns a clean absolute
// path, or an empty string for empty text.
QString resolveTyped(const QString& text, const QString& base, const QString& home);

// Why `path` cannot be taken as the chosen folder, or an empty string when it can: it
// must exist and be a folder (a link to a folder counts); a file never does.
QString folderProblem(const QString& path);

// Why `name` cannot name a new folder inside `parent`, or an empty string when it can.
// The name is used trimmed.
QString newFolderNameProblem(const QString& name, const QString& parent);

// The first of "New folder", "New folder 2", "New folder 3", ... free in `parent`.
QString freeNewFolderName(const QString& parent);

// Makes the folder `name` (trimmed) inside `parent`. Returns its path, or an empty path
// and the reason in `error`.
QString makeFolder(const QString& parent, const QString& name, QString* error);

struct Place {
    QString name;
    QString path;
};
// The places beside the list: the home folder, the usual folders in it that exist,
// mounted removable volumes, and the file system's root.
QVector<Place> places(const QString& home);

} // namespace tavik::FolderPaths

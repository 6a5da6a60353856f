#pragma once

// Files whose path is longer than the kernel takes in one call (PATH_MAX, 4096 bytes).
// Such a path is reached folder by folder: each step is opened relative to the folder
// before it, so every call gets a piece shorter than PATH_MAX. Shorter paths go straight
// to the kernel as they are.

#include "engine/plan/folder_handle.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <sys/stat.h>

namespace tavik::LongPath {

// open(2) of `path` with `flags` (O_CLOEXEC is added). An empty handle with errno set on
// failure.
UniqueFd open(const QByteArray& path, int flags);

// The folder `relative` below the open folder `folder`, each component opened without
// following links, so that the result lies inside `folder` whatever was swapped in along
// the way. An empty handle with errno set on failure (ELOOP or ENOTDIR for a link).
UniqueFd openFolderBelow(int folder, const QByteArray& relative);

// stat(2), or lstat(2) when `followLink` is false, of `path`. 0 or -1 with errno set.
int stat(const QByteArray& path, struct stat* st, bool followLink = true);

} // namespace tavik::LongPath

#pragma once

// The scan's and the apply's names for the path walks of util/path_walk.h: paths longer
// than the kernel takes in one call (PATH_MAX, 4096 bytes) reached folder by folder, and
// folders below an open one reached without following a link.

#include "engine/plan/folder_handle.h"
#include "util/path_walk.h"

#include <QByteArray>
#include <cerrno>
#include <sys/stat.h>

namespace tavik::LongPath {

// open(2) of `path` with `flags` (O_CLOEXEC is added). An empty handle with errno set on
// failure.
inline UniqueFd open(const QByteArray& path, int flags)
{
    return PathWalk::open(path, flags);
}

// The folder `relative` below the open folder `folder`, each component opened without
// following links, so that the result lies inside `folder` whatever was swapped in along
// the way. An empty handle with errno set on failure (ELOOP or ENOTDIR for a link).
inline UniqueFd openFolderBelow(int folder, const QByteArray& relative)
{
    PathWalk::Opened opened = PathWalk::below(folder, PathWalk::components(relative));
    if (!opened)
        errno = opened.error;
    return std::move(opened.fd);
}

// stat(2), or lstat(2) when `followLink` is false, of `path`. 0 or -1 with errno set.
inline int stat(const QByteArray& path, struct stat* st, bool followLink = true)
{
    return PathWalk::stat(path, st, followLink);
}

} // namespace tavik::LongPath

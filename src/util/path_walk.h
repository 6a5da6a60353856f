#pragma once

// One way to reach a file or folder by path. Two kinds of walk:
//
// - below(): a path inside a folder already held open, no link followed at any step, so
//   the result lies inside that folder whatever was swapped in along the way. Where the
//   kernel resolves a whole path under those rules in one call (openat2 with
//   RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH), it does; otherwise (older kernels, sandboxes
//   that refuse the call, paths past PATH_MAX) each component is opened relative to the
//   one before it.
// - open() and friends: a path as named (links followed, the caller meant them), of any
//   length: one longer than the kernel takes in one call is reached folder by folder.
//
// A regular file is only ever opened once it is known to be one (opening a device can do
// something of its own, a FIFO waits for a writer), without blocking and without becoming
// the controlling terminal; O_NONBLOCK stays set on what is handed back.

#include "util/unique_fd.h"

#include <QByteArray>
#include <QList>
#include <sys/types.h>

struct stat;

namespace tavik::PathWalk {

enum class Target { Folder, RegularFile };

struct Options {
    Target target = Target::Folder;
    // Missing folders are made on the way, each new name flushed into its parent before
    // anything inside it counts. Only for a Folder target.
    bool createFolders = false;
    // Let the kernel do the walk in one call where it can. False walks component by
    // component always (the path older kernels take).
    bool kernelWalk = true;
};

struct Opened {
    // What the failing step was doing.
    enum class Step { Open, Create, Flush };

    UniqueFd fd;
    // errno of the step that failed, when fd is empty.
    int error = 0;
    Step failedStep = Step::Open;
    // The walk ended at something other than a regular file, which was left unopened.
    bool notRegular = false;
    // How many components were passed before the one that failed (a made folder counts).
    qsizetype reached = 0;
    // Whether a folder was made on the way.
    bool created = false;

    explicit operator bool() const { return bool(fd); }
};

// The non-empty components of `relative`.
QList<QByteArray> components(const QByteArray& relative);

// `components` below the open folder `folder`, no link followed. "." and ".." are refused
// (EINVAL); a link gives ELOOP or ENOTDIR; no components give the folder itself (a new
// descriptor) for a Folder target, EISDIR for a file.
Opened below(int folder, const QList<QByteArray>& components, const Options& options = {});

// open(2) of `path` with `flags` (O_CLOEXEC is added), links followed. An empty handle with
// errno set on failure.
UniqueFd open(const QByteArray& path, int flags);

// The regular file `path`, links followed. A FIFO, device or folder there is not opened.
Opened openFile(const QByteArray& path);

// stat(2), or lstat(2) when `followLink` is false, of `path`. 0 or -1 with errno set.
int stat(const QByteArray& path, struct stat* st, bool followLink = true);

// Whether this kernel (and whatever sandbox the process runs in) does below() in one call.
bool kernelWalkAvailable();

} // namespace tavik::PathWalk

#include "engine/ingest/long_path.h"

#include <QFile>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace tavik::LongPath {
namespace {

// The folder to start from and the rest of the path, shorter than PATH_MAX. `held` keeps
// the folder open; AT_FDCWD when the path was short (or relative and short) to begin with.
struct Start {
    UniqueFd held;
    int folder = AT_FDCWD;
    QByteArray rest;
};

bool reach(const QByteArray& path, Start& out)
{
    out.rest = path;
    while (out.rest.size() >= PATH_MAX) {
        // The longest leading piece that ends at a folder boundary and fits one call.
        const qsizetype cut = out.rest.lastIndexOf('/', PATH_MAX - 2);
        if (cut <= 0) {
            errno = ENAMETOOLONG;
            return false;
        }
        const QByteArray head = out.rest.left(cut);
        const int fd = ::openat(out.folder, head.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        out.held = UniqueFd(fd);
        out.folder = fd;
        qsizetype skip = cut;
        while (skip < out.rest.size() && out.rest[skip] == '/')
            ++skip;
        out.rest = out.rest.mid(skip);
        if (out.rest.isEmpty())
            out.rest = ".";
    }
    return true;
}

} // namespace

UniqueFd open(const QByteArray& path, int flags)
{
    Start start;
    if (!reach(path, start))
        return UniqueFd();
    return UniqueFd(::openat(start.folder, start.rest.constData(), flags | O_CLOEXEC));
}

UniqueFd openFolderBelow(int folder, const QByteArray& relative)
{
    UniqueFd current;
    for (const QByteArray& component : relative.split('/')) {
        if (component.isEmpty())
            continue;
        if (component == "." || component == "..") {
            errno = EINVAL;
            return UniqueFd();
        }
        const int parent = current ? current.get() : folder;
        UniqueFd next(::openat(parent, component.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return UniqueFd();
        current = std::move(next);
    }
    if (!current)
        current = UniqueFd(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    return current;
}

int stat(const QByteArray& path, struct stat* st, bool followLink)
{
    Start start;
    if (!reach(path, start))
        return -1;
    return ::fstatat(start.folder, start.rest.constData(), st, followLink ? 0 : AT_SYMLINK_NOFOLLOW);
}

} // namespace tavik::LongPath

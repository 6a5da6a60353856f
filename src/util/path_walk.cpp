#include "util/path_walk.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tavik::PathWalk {
namespace {

constexpr int kResolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;

// Set once the kernel has said it has no openat2, so later walks do not ask again.
std::atomic<bool> g_noOpenat2 { false };
// Set once reopening through /proc/self/fd failed for want of /proc.
std::atomic<bool> g_noProc { false };

int openat2(int folder, const char* path, int flags)
{
    struct open_how how { };
    how.flags = quint64(flags);
    how.resolve = kResolve;
    return int(::syscall(SYS_openat2, folder, path, &how, sizeof how));
}

// The regular file `name` in `parent`: looked at first, and opened only when it is a
// regular file. A link there gives ELOOP unless `follow`.
void openLastFile(int parent, const char* name, bool follow, Opened& out)
{
    struct stat seen { };
    if (::fstatat(parent, name, &seen, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(seen.st_mode)) {
            out.error = ELOOP;
            return;
        }
        if (!S_ISREG(seen.st_mode)) {
            out.notRegular = true;
            return;
        }
    }
    out.fd = UniqueFd(::openat(parent, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
    if (!out.fd)
        out.error = errno;
}

// The walk in one call. False when the kernel cannot do it or it failed: the component
// walk then runs and finds the exact step (and makes missing folders).
bool kernelBelow(int folder, const QList<QByteArray>& components, const Options& options, Opened& out)
{
    if (!options.kernelWalk || components.isEmpty() || g_noOpenat2.load(std::memory_order_relaxed))
        return false;
    const bool file = options.target == Target::RegularFile;
    if (file && g_noProc.load(std::memory_order_relaxed))
        return false;
    const QByteArray joined = components.join('/');
    if (joined.size() >= PATH_MAX)
        return false;
    if (!file) {
        UniqueFd fd(openat2(folder, joined.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) {
            if (errno == ENOSYS)
                g_noOpenat2 = true;
            return false;
        }
        out.fd = std::move(fd);
        out.reached = components.size();
        return true;
    }
    // O_PATH reaches the file without opening it; only a regular file is then opened, through
    // that very descriptor, so nothing can be swapped in between the look and the open.
    const UniqueFd handle(openat2(folder, joined.constData(), O_PATH | O_CLOEXEC));
    if (!handle) {
        if (errno == ENOSYS)
            g_noOpenat2 = true;
        return false;
    }
    struct stat st { };
    if (::fstat(handle.get(), &st) != 0)
        return false;
    out.reached = components.size();
    if (!S_ISREG(st.st_mode)) {
        out.notRegular = true;
        return true;
    }
    char through[32];
    std::snprintf(through, sizeof through, "/proc/self/fd/%d", handle.get());
    UniqueFd fd(::open(through, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT)
            g_noProc = true;
        out.reached = 0;
        return false;
    }
    out.fd = std::move(fd);
    return true;
}

Opened componentBelow(int folder, const QList<QByteArray>& components, const Options& options)
{
    Opened out;
    const bool file = options.target == Target::RegularFile;
    if (components.isEmpty()) {
        if (file)
            out.error = EISDIR;
        else if (!(out.fd = UniqueFd(::fcntl(folder, F_DUPFD_CLOEXEC, 0))))
            out.error = errno;
        return out;
    }
    constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd current;
    for (qsizetype i = 0; i < components.size(); ++i) {
        const char* name = components[i].constData();
        const int parent = current ? current.get() : folder;
        out.reached = i;
        if (file && i == components.size() - 1) {
            openLastFile(parent, name, false, out);
            if (out.fd)
                out.reached = components.size();
            return out;
        }
        UniqueFd next(::openat(parent, name, kFolderFlags));
        if (!next && errno == ENOENT && options.createFolders) {
            if (::mkdirat(parent, name, 0777) == 0)
                out.created = true;
            else if (errno != EEXIST) {
                out.error = errno;
                out.failedStep = Opened::Step::Create;
                return out;
            }
            if (::fsync(parent) != 0) {
                out.error = errno;
                out.failedStep = Opened::Step::Flush;
                return out;
            }
            next = UniqueFd(::openat(parent, name, kFolderFlags));
        }
        if (!next) {
            out.error = errno;
            return out;
        }
        current = std::move(next);
    }
    out.fd = std::move(current);
    out.reached = components.size();
    return out;
}

// The folder to start from and the rest of the path, shorter than PATH_MAX. `held` keeps
// the folder open; AT_FDCWD when the path was short to begin with.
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

QList<QByteArray> components(const QByteArray& relative)
{
    QList<QByteArray> out;
    for (const QByteArray& c : relative.split('/'))
        if (!c.isEmpty())
            out.append(c);
    return out;
}

Opened below(int folder, const QList<QByteArray>& components, const Options& options)
{
    for (const QByteArray& c : components)
        if (c.isEmpty() || c == "." || c == ".." || c.contains('/')) {
            Opened refused;
            refused.error = EINVAL;
            return refused;
        }
    Opened out;
    if (kernelBelow(folder, components, options, out))
        return out;
    return componentBelow(folder, components, options);
}

UniqueFd open(const QByteArray& path, int flags)
{
    Start start;
    if (!reach(path, start))
        return UniqueFd();
    return UniqueFd(::openat(start.folder, start.rest.constData(), flags | O_CLOEXEC));
}

Opened openFile(const QByteArray& path)
{
    Opened out;
    Start start;
    if (!reach(path, start)) {
        out.error = errno;
        return out;
    }
    openLastFile(start.folder, start.rest.constData(), true, out);
    return out;
}

int stat(const QByteArray& path, struct stat* st, bool followLink)
{
    Start start;
    if (!reach(path, start))
        return -1;
    return ::fstatat(start.folder, start.rest.constData(), st, followLink ? 0 : AT_SYMLINK_NOFOLLOW);
}

bool kernelWalkAvailable()
{
    static const bool available = [] {
        const UniqueFd probe(openat2(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        return bool(probe) || (errno != ENOSYS && errno != EPERM);
    }();
    return available;
}

} // namespace tavik::PathWalk

#include "engine/ingest/walker.h"

#include "engine/ingest/long_path.h"
#include "util/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavik {

const QSet<QString>& Walker::supportedExts()
{
    static const QSet<QString> exts { "jpg", "jpeg", "png", "heic", "heif", "tiff", "tif", "pdf", "webp", "gif",
        "bmp" };
    return exts;
}

const QSet<QString>& Walker::skipNames()
{
    static const QSet<QString> names { ".DS_Store", ".Spotlight-V100", ".Trashes", ".fseventsd", ".TemporaryItems" };
    return names;
}

namespace {

// Folders are told apart by device and inode, so that any path or link to one matches.
using FolderID = std::pair<dev_t, ino_t>;

std::optional<FolderID> folderID(const QByteArray& path, bool followLinks)
{
    struct stat st;
    if (LongPath::stat(path, &st, followLinks) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return FolderID { st.st_dev, st.st_ino };
}

std::optional<FolderID> folderID(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return FolderID { st.st_dev, st.st_ino };
}

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Folders still held open below the deepest ones; the ancestors above them are closed
// and opened again (through "..") when the walk climbs back, so a tree thousands of
// levels deep needs no more descriptors than this.
constexpr size_t kOpenLevels = 64;

struct Item {
    QByteArray name;
    bool folder = false;
};

// One folder of the walk: its listing, read whole when the folder is entered, and where
// the walk stands in it.
struct Frame {
    UniqueFd fd;
    FolderID id;
    QByteArray path;
    std::vector<Item> items;
    size_t next = 0;
};

class Walk {
public:
    Walk(std::set<FolderID> skipped, Walker::Listing& out)
        : m_skipped(std::move(skipped))
        , m_out(out)
    {
    }

    void run(const QByteArray& root)
    {
        UniqueFd fd = LongPath::open(root, kOpenFlags & ~O_NOFOLLOW);
        if (!fd) {
            m_out.rootError = errno;
            if (errno != ENOENT)
                fault(root, errno);
            return;
        }
        // The files are read later from this very folder, whatever its path leads to by then.
        m_out.root = std::make_shared<UniqueFd>(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!enter(std::move(fd), root)) {
            m_out.rootError = m_listError;
            return;
        }
        while (!m_stack.empty()) {
            Frame& top = m_stack.back();
            if (top.next == top.items.size()) {
                leave();
                continue;
            }
            const Item item = top.items[top.next++];
            const QByteArray path = top.path + '/' + item.name;
            visit(item, path);
        }
    }

private:
    void visit(const Item& item, const QByteArray& rawPath)
    {
        // Hidden entries (this also covers "._" resource forks and the skip names).
        if (item.name.isEmpty() || item.name.front() == '.')
            return;
        const QString path = QFile::decodeName(rawPath);
        const QString name = QFile::decodeName(item.name);
        if (name.startsWith(QLatin1String("._")) || Walker::skipNames().contains(name))
            return;
        if (Walker::supportedExts().contains(QFileInfo(name).suffix().toLower())) {
            // Paths are text everywhere after this (database, plan, sidecars); a name that
            // does not survive the trip would point at a file that does not exist.
            if (QFile::encodeName(path) != rawPath) {
                Logger::shared().warn(QStringLiteral("walk skipped a name that is not valid text: ") + path);
                ++m_out.errors;
            } else {
                m_out.files.append(path);
            }
        }
        if (!item.folder)
            return;
        Frame& parent = m_stack.back();
        if (!parent.fd) {
            // The folder could not be opened again on the way back up.
            fault(rawPath, ESTALE);
            return;
        }
        UniqueFd child(::openat(parent.fd.get(), item.name.constData(), kOpenFlags));
        if (!child) {
            // Gone, or replaced by a link or a file since it was listed: nothing to walk.
            if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
                fault(rawPath, errno);
            return;
        }
        enter(std::move(child), rawPath);
    }

    bool enter(UniqueFd fd, const QByteArray& path)
    {
        const auto id = folderID(fd.get());
        if (!id || m_skipped.count(*id))
            return false;
        // A bind mount, or a share whose server follows a link to an ancestor, shows a folder
        // inside itself: walking it again would never end.
        for (const Frame& frame : m_stack) {
            if (frame.id == *id) {
                Logger::shared().warn(QStringLiteral("walk skipped %1: it is the folder %2 again, which holds it")
                                          .arg(QFile::decodeName(path), QFile::decodeName(frame.path)));
                return false;
            }
        }
        Frame frame;
        frame.id = *id;
        frame.path = path;
        if (!list(fd.get(), path, frame.items))
            return false;
        frame.fd = std::move(fd);
        m_stack.push_back(std::move(frame));
        if (m_stack.size() > kOpenLevels)
            m_stack[m_stack.size() - 1 - kOpenLevels].fd = UniqueFd();
        return true;
    }

    void leave()
    {
        Frame done = std::move(m_stack.back());
        m_stack.pop_back();
        if (m_stack.empty() || m_stack.back().fd)
            return;
        Frame& parent = m_stack.back();
        UniqueFd again;
        if (done.fd)
            again = UniqueFd(::openat(done.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // Only the very folder that was listed: one moved away meanwhile is not walked.
        if (!again || folderID(again.get()) != std::optional(parent.id))
            again = UniqueFd();
        parent.fd = std::move(again);
    }

    // Reads the names in `fd` (left open) with what each is, links not followed. A listing
    // that breaks off keeps what it read and counts as a fault.
    bool list(int fd, const QByteArray& path, std::vector<Item>& items)
    {
        const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
        if (!dir) {
            const int err = errno;
            if (own >= 0)
                ::close(own);
            fault(path, err);
            m_listError = err;
            return false;
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0)
                    fault(path, errno);
                break;
            }
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            bool folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st;
                folder = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            items.push_back({ name, folder });
        }
        ::closedir(dir);
        return true;
    }

    void fault(const QByteArray& path, int err)
    {
        ++m_out.errors;
        Logger::shared().warn(QStringLiteral("walk could not read %1: %2")
                                  .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(err))));
    }

    std::set<FolderID> m_skipped;
    Walker::Listing& m_out;
    std::vector<Frame> m_stack;
    int m_listError = 0;
};

} // namespace

Walker::Listing Walker::list(const QString& folder, const QStringList& skipFolders)
{
    Listing out;
    const QByteArray root = QFile::encodeName(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    std::set<FolderID> skipped;
    for (const QString& skip : skipFolders) {
        if (const auto id = folderID(QFile::encodeName(skip), true))
            skipped.insert(*id);
    }
    if (const auto id = folderID(root, true); id && skipped.count(*id)) {
        Logger::shared().warn(QStringLiteral("walk skipped ") + folder + QStringLiteral(": it is the output folder"));
        return out;
    }
    Walk(std::move(skipped), out).run(root);
    return out;
}

QStringList Walker::walk(const QString& folder, const QStringList& skipFolders)
{
    return list(folder, skipFolders).files;
}

} // namespace tavik

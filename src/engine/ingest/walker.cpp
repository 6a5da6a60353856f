#include "engine/ingest/walker.h"

#include "util/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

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
    const int rc = followLinks ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st);
    if (rc != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return FolderID { st.st_dev, st.st_ino };
}

} // namespace

QStringList Walker::walk(const QString& folder, const QStringList& skipFolders)
{
    QStringList result;
    std::error_code ec;
    const fs::path root(QFile::encodeName(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())).toStdString());
    std::set<FolderID> skipped;
    for (const QString& skip : skipFolders) {
        if (const auto id = folderID(QFile::encodeName(skip), true))
            skipped.insert(*id);
    }
    if (const auto id = folderID(QByteArray::fromStdString(root.string()), true); id && skipped.count(*id)) {
        Logger::shared().warn(QStringLiteral("walk skipped ") + folder + QStringLiteral(": it is the output folder"));
        return result;
    }
    // One iterator per open folder instead of recursive_directory_iterator, whose first
    // error ends the whole walk.
    std::vector<fs::directory_iterator> stack;
    stack.emplace_back(root, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return result;

    while (!stack.empty()) {
        auto& it = stack.back();
        if (it == fs::directory_iterator()) {
            stack.pop_back();
            continue;
        }
        const fs::directory_entry entry = *it;
        it.increment(ec);
        if (ec) {
            // The rest of this folder is unreadable; what was listed stays.
            stack.back() = fs::directory_iterator();
            ec.clear();
        }

        const std::string rawName = entry.path().filename().string();
        // Hidden entries (this also covers "._" resource forks and the skip names).
        if (rawName.empty() || rawName.front() == '.')
            continue;
        const QByteArray rawPath = QByteArray::fromStdString(entry.path().string());
        const QString path = QFile::decodeName(rawPath);
        const QString name = QFileInfo(path).fileName();
        if (name.startsWith(QLatin1String("._")) || skipNames().contains(name))
            continue;

        std::error_code typeEc;
        const bool isRealFolder = entry.symlink_status(typeEc).type() == fs::file_type::directory;

        if (supportedExts().contains(QFileInfo(name).suffix().toLower())) {
            // Paths are text everywhere after this (database, plan, sidecars); a name that
            // does not survive the trip would point at a file that does not exist.
            if (QFile::encodeName(path) != rawPath)
                Logger::shared().warn(QStringLiteral("walk skipped a name that is not valid text: ") + path);
            else
                result.append(path);
        }
        if (isRealFolder && !skipped.empty()) {
            const auto id = folderID(rawPath, false);
            if (id && skipped.count(*id))
                continue;
        }
        if (isRealFolder) {
            fs::directory_iterator sub(entry.path(), fs::directory_options::skip_permission_denied, typeEc);
            if (!typeEc)
                stack.push_back(std::move(sub));
        }
    }
    return result;
}

} // namespace tavik

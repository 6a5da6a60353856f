#include "engine/ingest/walker.h"

#include "util/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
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

QStringList Walker::walk(const QString& folder)
{
    QStringList result;
    std::error_code ec;
    const fs::path root(QFile::encodeName(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())).toStdString());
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
        if (isRealFolder) {
            fs::directory_iterator sub(entry.path(), fs::directory_options::skip_permission_denied, typeEc);
            if (!typeEc)
                stack.push_back(std::move(sub));
        }
    }
    return result;
}

} // namespace tavik

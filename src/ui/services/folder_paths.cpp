/*
 * Holds stateless helpers for the folder dialog. resolveTyped turns typed text into a clean
 * absolute path, using expandHome. folderProblem and newFolderNameProblem return a user-facing
 * message, or an empty string when there is no problem. makeFolder repeats the name check right
 * before creating the folder. places builds the side list: home first, then the usual folders,
 * mounted volumes and the root.
 */
#include "ui/services/folder_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <filesystem>
#include <system_error>

namespace tavik::FolderPaths {

QString expandHome(const QString& path, const QString& home)
{
    // Only "~" alone or "~/..." is expanded, so "~bob" is returned unchanged. Example: "~/Scans"
    // with home "/home/a" gives "/home/a" + "/Scans".
    if (path == QLatin1String("~"))
        return home;
    if (path.startsWith(QLatin1String("~/")))
        return home + path.mid(1);
    return path;
}

QString resolveTyped(const QString& text, const QString& base, const QString& home)
{
    QString path = expandHome(text.trimmed(), home);
    if (path.isEmpty())
        return {};
    // Example: text " ../x " with base "/home/a/Scans" becomes "/home/a/Scans/../x", which
    // cleanPath reduces to "/home/a/x".
    if (!path.startsWith(QLatin1Char('/')))
        path = base + QLatin1Char('/') + path;
    return QDir::cleanPath(path);
}

QString folderProblem(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("Type the path of a folder.");
    const QFileInfo info(path);
    // QFileInfo follows links, so a link whose target is gone counts as no folder.
    if (!info.exists())
        return QStringLiteral("There is no folder at %1.").arg(path);
    if (!info.isDir())
        return QStringLiteral("%1 is a file, not a folder.").arg(path);
    return {};
}

QString newFolderNameProblem(const QString& name, const QString& parent)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Type a name for the new folder.");
    // All checks use the trimmed name, the same one makeFolder creates.
    if (trimmed.contains(QLatin1Char('/')))
        return QStringLiteral("A folder name cannot contain \"/\".");
    if (trimmed == QLatin1String(".") || trimmed == QLatin1String(".."))
        return QStringLiteral("\"%1\" cannot be a folder name.").arg(trimmed);
    // Any existing entry blocks the name, whether a file, a folder or a link.
    if (QFileInfo::exists(parent + QLatin1Char('/') + trimmed))
        return QStringLiteral("\"%1\" already exists here.").arg(trimmed);
    return {};
}

QString freeNewFolderName(const QString& parent)
{
    const QString base = QStringLiteral("New folder");
    QString name = base;
    // The count starts at 2, so the second candidate is "New folder 2". The loop stops at the
    // first name with no entry in parent.
    for (int n = 2; QFileInfo::exists(parent + QLatin1Char('/') + name); ++n)
        name = base + QLatin1Char(' ') + QString::number(n);
    return name;
}

QString makeFolder(const QString& parent, const QString& name, QString* error)
{
    if (QString problem = newFolderNameProblem(name, parent); !problem.isEmpty()) {
        if (error)
            *error = problem;
        return {};
    }
    // The name is trimmed exactly as in the check above, so the folder made is the one that was
    // validated.
    const QString path = QDir::cleanPath(parent + QLatin1Char('/') + name.trimmed());
    std::error_code code;
    // create_directory (not create_directories): the parent is the folder being shown, and
    // a name taken between the check above and here fails instead of being reused.
    if (!std::filesystem::create_directory(std::filesystem::path(QFile::encodeName(path).toStdString()), code)
        || code) {
        // create_directory returns false without setting an error code when the path already
        // exists. That case gets "it already exists" as its reason.
        if (error) {
            const QString reason = code ? QString::fromStdString(code.message()) : QStringLiteral("it already exists");
            *error = QStringLiteral("Could not make \"%1\": %2.").arg(name.trimmed(), reason);
        }
        return {};
    }
    return path;
}

QVector<Place> places(const QString& home)
{
    // Home is always first and "File system" always last. The entries between depend on the
    // machine.
    QVector<Place> list { { QStringLiteral("Home"), home } };
    const struct {
        QStandardPaths::StandardLocation location;
        const char* name;
    } usual[] = {
        { QStandardPaths::DesktopLocation, "Desktop" },
        { QStandardPaths::PicturesLocation, "Pictures" },
        { QStandardPaths::DocumentsLocation, "Documents" },
        { QStandardPaths::DownloadLocation, "Downloads" },
    };
    for (const auto& u : usual) {
        const QString path = QStandardPaths::writableLocation(u.location);
        // A usual folder is skipped when Qt gives no path, when it is the home folder itself (so
        // home is not listed twice), or when it is not a directory.
        if (!path.isEmpty() && path != home && QFileInfo(path).isDir())
            list.push_back({ QString::fromLatin1(u.name), QDir::cleanPath(path) });
    }
    // Cards, sticks and scanners' drives appear under these when the desktop mounts them.
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        // Only valid, ready volumes with a root under /media/ or /run/media/ are added, in the
        // order mountedVolumes reports them.
        if (volume.isValid() && volume.isReady()
            && (root.startsWith(QLatin1String("/media/")) || root.startsWith(QLatin1String("/run/media/"))))
            list.push_back({ volume.displayName(), root });
    }
    list.push_back({ QStringLiteral("File system"), QStringLiteral("/") });
    return list;
}

} // namespace tavik::FolderPaths

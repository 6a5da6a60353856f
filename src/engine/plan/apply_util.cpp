/*
 * Small helpers for an apply: errno texts and the AppError thrown with them, path splitting and
 * joining, and the device and inode of an open descriptor or of a name in a folder, without
 * following a link.
 */
#include "engine/plan/apply_util.h"

#include "model/errors.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace tavik::applying {

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

void failFile(const QString& what, int err)
{
    throw AppError(QStringLiteral("File"), err, what + QStringLiteral(": ") + errnoText(err));
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString fileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString joined(const QString& root, const QString& relative)
{
    return root.endsWith(u'/') ? root + relative : root + u'/' + relative;
}

QString folderPart(const QString& dst)
{
    // With no slash, lastIndexOf gives -1, clamped to 0: "a/b.jpg" gives "a", and "b.jpg" gives
    // "".
    return dst.left(std::max<qsizetype>(0, dst.lastIndexOf(u'/')));
}

std::optional<FileIdentity> identityOf(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return FileIdentity { st.st_dev, st.st_ino };
}

std::optional<FileIdentity> identityAt(const FolderHandle& folder, const QString& name)
{
    struct stat st;
    if (::fstatat(folder.fd(), native(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return FileIdentity { st.st_dev, st.st_ino };
}

} // namespace tavik::applying

/*
 * Names and removes an apply's temporary files. newRunToken gives a run a random token that
 * temporaryPattern captures as group 1. removeOtherRunsTemporaries scans a folder and deletes
 * regular files carrying another token. removeEntryTemporaries and removeOwnTemporaries delete the
 * exact names one entry may have left.
 */
#include "engine/plan/apply_temporaries.h"

#include "engine/plan/applier.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tavik::applying {

QString newRunToken()
{
    // Zero-padded to 16 hex digits, so the token always fits the pattern's [0-9a-f]{16} capture.
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QChar(u'0'));
}

const QRegularExpression& temporaryPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^.+\\.[0-9]+\\.([0-9a-f]{16})\\.partial(\\.upright\\.partial)?$"));
    return pattern;
}

void removeOtherRunsTemporaries(const FolderHandle& folder, const QString& ownToken)
{
    // Reads a duplicate descriptor, so closedir closes only the copy and the folder's own stays
    // open; if anything fails, the scan is silently skipped.
    const int copy = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return;
    }
    QStringList stale;
    while (const dirent* e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        const auto match = temporaryPattern().match(name);
        if (match.hasMatch() && match.captured(1) != ownToken)
            stale.append(name);
    }
    ::closedir(dir);
    // Names are gathered first and removed after the scan; only regular files go, so a matching
    // directory or link stays.
    for (const QString& name : std::as_const(stale)) {
        if (folder.kindOf(name) == FolderHandle::Kind::Regular)
            folder.removeQuietly(name);
    }
}

void removeEntryTemporaries(
    const FolderHandle& folder, const QString& name, qint64 fileID, const QString& runToken, bool locked)
{
    removeOwnTemporaries(folder, name, fileID, runToken);
    if (!locked)
        return;
    const QString oldPartial = name + QStringLiteral(".%1.partial").arg(fileID);
    for (const QString& temp : { oldPartial, Applier::rotationTempPath(oldPartial),
             name + QStringLiteral(".json.%1.partial").arg(fileID), name + QStringLiteral(".partial"),
             name + QStringLiteral(".upright.partial"), name + QStringLiteral(".json.partial") })
        folder.removeQuietly(temp);
}

void removeOwnTemporaries(const FolderHandle& folder, const QString& name, qint64 fileID, const QString& runToken)
{
    const QString partial = Applier::partialPath(name, fileID, runToken);
    for (const QString& temp :
        { partial, Applier::rotationTempPath(partial), Applier::sidecarTempPath(name, fileID, runToken) })
        folder.removeQuietly(temp);
}

} // namespace tavik::applying

#pragma once

// The library's own files as an apply sees them: every recorded source and alias, folder
// links resolved, so that no write can reach one and no output folder can hold one.

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace tavik {
class AppDatabase;
}

namespace tavik::applying {

// The path with its folder's links resolved; the last component is kept as named, since
// replacing or removing a link never touches what it points to.
class PathResolver {
public:
    QByteArray resolve(const QByteArray& path);
    static QByteArray canonicalFolder(const QByteArray& folder);

private:
    QHash<QByteArray, QByteArray> m_folders;
};

// Every path the library records as a source or an alias, folder links resolved.
QSet<QByteArray> recordedPaths(AppDatabase& db);

// Copies written into a scanned tree would be scanned as the library's own files, and a
// later copy could replace a source. The folder of every recorded file lies inside a
// scanned folder, so it counts as well when the scanned folders are not known. Throws
// AppError("Applier", 1).
void refuseOverlappingRoot(const QString& root, const QSet<QByteArray>& recorded, const QStringList& scannedFolders);

} // namespace tavik::applying

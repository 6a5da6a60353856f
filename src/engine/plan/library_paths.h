#pragma once

// The library's own files as an apply sees them: every recorded source and alias, folder
// links resolved, so that no write can reach one and no output folder can hold one.

#include "store/sqlite/sql_value.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace tavik {
class AppDatabase;
class Connection;
} // namespace tavik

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

// Every path the library records as a source or an alias, folder links resolved, kept in
// an index of a scratch file (a million paths would take a few hundred MB in memory).
class RecordedPaths {
public:
    // Reads the store once, in one read block.
    RecordedPaths(Connection& scratch, AppDatabase& db);

    bool contains(const QByteArray& path) const;
    // A recorded path that is `folder` or lies inside it.
    std::optional<QByteArray> firstInside(const QByteArray& folder) const;
    // A recorded path whose folder is `folder`.
    std::optional<QByteArray> firstDirectlyIn(const QByteArray& folder) const;

    // The statements repeated per look-up, with example arguments, and their schema.
    static QList<std::pair<QString, SqlArgs>> repeatedStatements();
    static void createSchema(Connection& scratch);

private:
    Connection& m_scratch;
};

// The recorded source of a file and then its aliases, shortest first.
QStringList recordedSourcesOf(AppDatabase& db, qint64 fileID);

// Copies written into a scanned tree would be scanned as the library's own files, and a
// later copy could replace a source. The folder of every recorded file lies inside a
// scanned folder, so it counts as well when the scanned folders are not known. Throws
// AppError("Applier", 1).
void refuseOverlappingRoot(const QString& root, const RecordedPaths& recorded, const QStringList& scannedFolders);

} // namespace tavik::applying

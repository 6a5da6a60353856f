#pragma once

// A file recorded by a test as a scan of its folder records it: with the folder as the
// scan's root and the identity found at its path, so that readers take it as the file the
// scan hashed whatever hash the test gave it. A path with nothing there stays as recorded.

#include "store/app_database.h"

#include <QFile>
#include <algorithm>
#include <sys/stat.h>

namespace tavik::test {

inline void recordAsScanned(AppDatabase& db, qint64 fileID, const QString& path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    const qint64 run = db.startRun(QStringLiteral("scan")).result();
    db.setRunRoot(run, path.left(std::max<qsizetype>(path.lastIndexOf(u'/'), 1))).waitForFinished();
    db.recordIdentities(run, { { fileID, path, FileIdentity::of(st) } }).waitForFinished();
}

} // namespace tavik::test

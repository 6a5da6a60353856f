#pragma once

// Lists the supported image and document files below a folder.

#include "engine/plan/folder_handle.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

namespace tavik {

class Walker {
public:
    static const QSet<QString>& supportedExts();
    static const QSet<QString>& skipNames();

    // Absolute paths in the order the folders are read (not sorted), depth first. Never
    // fails: unreadable folders are passed over, links to folders are not followed, a
    // folder met again inside itself (a bind mount, a share that follows links) is not
    // entered again, hidden entries are not visited. The test is on the name alone, so a folder called x.jpg is
    // listed too. Folders in `skipFolders` (the output folder: copies are not sources) are
    // never entered, whatever path or link names them; nothing is listed when `folder` is
    // one of them.
    static QStringList walk(const QString& folder, const QStringList& skipFolders = {});

    struct Listing {
        QStringList files;
        // Paths that could not be handled at all (a folder that cannot be opened or read,
        // a name that is not valid text), each also logged as a warning.
        qint64 errors = 0;
        // Why `folder` itself could not be opened or read (an errno), 0 when it was.
        int rootError = 0;
        // `folder` as it was opened for the walk; `files` are found below it.
        std::shared_ptr<const UniqueFd> root;
    };
    // The same walk, with the count of what it had to leave out. Folders are walked by
    // descriptor, so files deeper than PATH_MAX are listed too.
    static Listing list(const QString& folder, const QStringList& skipFolders = {});
};

} // namespace tavik

#pragma once

// Small pieces shared by the parts of an apply: error texts, names and which file a name
// leads to.

#include "engine/plan/folder_handle.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

namespace tavik::applying {

inline const QString kDomain = QStringLiteral("Applier");

QString errnoText(int err);
[[noreturn]] void failFile(const QString& what, int err);
QByteArray native(const QString& path);
QString fileNameOf(const QString& path);
QString joined(const QString& root, const QString& relative);
QString folderPart(const QString& dst);

// Which file a name leads to: the same device and inode is the same file, whatever its
// names.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(int fd);
std::optional<FileIdentity> identityAt(const FolderHandle& folder, const QString& name);

} // namespace tavik::applying

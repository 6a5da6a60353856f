#pragma once

// The files one entry of an apply writes and reads in its folder: the copy of a source,
// its sidecar, and the checks that tell a copy of this entry's content.

#include "engine/plan/apply_util.h"
#include "engine/plan/folder_handle.h"
#include "engine/plan/plan.h"
#include "util/unique_fd.h"

#include <QString>
#include <optional>

namespace tavik::applying {

// The regular file `name` when it holds `sha256`, told by the file it is.
std::optional<FileIdentity> holdingHash(const FolderHandle& folder, const QString& name, const QString& sha256);
bool hashEquals(const FolderHandle& folder, const QString& name, const QString& sha256);

void writeAll(int out, const char* data, qint64 size, const QString& path);

// Copies `from` into the new file `name` of `folder`; the caller flushes it. Copies through
// the kernel (copy_file_range), falling back to read/write where the file systems cannot;
// never holds the file in memory.
void copyInto(const QString& from, const FolderHandle& folder, const QString& name);

// Writes the sidecar of `name` under its temporary name; the caller flushes and renames it.
UniqueFd writeSidecarTemp(const FolderHandle& folder, const QString& name, const PlanEntry& entry, int appliedRotation,
    const QString& runToken);

// Whether the sidecar `name` describes a copy of this very entry's content.
bool sidecarNames(const FolderHandle& folder, const QString& name, const PlanEntry& entry);

} // namespace tavik::applying

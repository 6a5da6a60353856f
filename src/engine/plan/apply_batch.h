#pragma once

#include "engine/plan/entry_run.h"

#include <QtGlobal>
#include <memory>
#include <vector>

namespace tavik::applying {

// Prepared entries waiting to be flushed, renamed and logged together. One flush of many
// files costs the file system about one journal commit, where a flush per file costs one
// each; the batch is bounded so that a stop or a crash leaves little unlogged work.
class Batch {
public:
    static constexpr qsizetype kMaxEntries = 16;
    static constexpr qint64 kMaxBytes = qint64(256) << 20;

    explicit Batch(qint64 runID)
        : m_runID(runID)
    {
    }

    bool full() const { return qsizetype(m_entries.size()) >= kMaxEntries || m_bytes >= kMaxBytes; }

    void add(std::unique_ptr<EntryRun> entry);

    // Copies and sidecars are on the disk before they take their names, and the folders
    // before any row counts a copy; rows are written in entry order.
    void finish();

private:
    qint64 m_runID;
    std::vector<std::unique_ptr<EntryRun>> m_entries;
    qint64 m_bytes = 0;
};

} // namespace tavik::applying

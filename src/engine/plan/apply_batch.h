#pragma once

#include "engine/plan/entry_run.h"
#include "engine/plan/output_root.h"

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

    Batch(qint64 runID, OutputRoot& output)
        : m_runID(runID)
        , m_output(output)
    {
    }

    bool full() const { return qsizetype(m_entries.size()) >= kMaxEntries || m_bytes >= kMaxBytes; }

    void add(std::unique_ptr<EntryRun> entry);

    // Copies and sidecars are on the disk before they take their names, and the folders
    // before any row counts a copy; rows are written in entry order. Nothing takes its name
    // once the run no longer holds the output folder's locks.
    void finish();

private:
    qint64 m_runID;
    OutputRoot& m_output;
    std::vector<std::unique_ptr<EntryRun>> m_entries;
    qint64 m_bytes = 0;
};

} // namespace tavik::applying

/*
 * Collects prepared entries and, in finish, runs each phase over every entry before the next
 * starts: flush files, rename, check placement, sync each copied entry's folder once, then write
 * log rows. A folder sync failure reaches every copying entry in that folder.
 */
#include "engine/plan/apply_batch.h"

#include <QSet>
#include <exception>

namespace tavik::applying {

void Batch::add(std::unique_ptr<EntryRun> entry)
{
    // Counted before the move, since entry is empty after it.
    m_bytes += entry->bytes();
    m_entries.push_back(std::move(entry));
}

void Batch::finish()
{
    for (auto& e : m_entries)
        e->flushFiles();
    for (auto& e : m_entries)
        e->rename();
    for (auto& e : m_entries)
        e->checkPlaced();
    QSet<QString> flushed;
    for (auto& e : m_entries) {
        if (e->outcome() != EntryRun::Outcome::Copy || flushed.contains(e->folder().path()))
            continue;
        try {
            e->folder().sync();
            flushed.insert(e->folder().path());
        } catch (const std::exception& error) {
            const QString path = e->folder().path();
            for (auto& other : m_entries) {
                if (other->outcome() == EntryRun::Outcome::Copy && other->folder().path() == path)
                    other->folderFlushFailed(error);
            }
        }
    }
    for (auto& e : m_entries)
        e->log(m_runID);
    m_entries.clear();
    m_bytes = 0;
}

} // namespace tavik::applying

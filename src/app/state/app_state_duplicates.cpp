// The duplicate groups of AppState, read a page at a time: a library of a hundred thousand
// groups shows its first cards after one short read, and the list grows as it is scrolled.

#include "app/state/app_state.h"

#include <QPointer>

namespace tavik {

QCoro::Task<> AppState::reloadDuplicates()
{
    auto db = m_database;
    if (!db)
        co_return;
    QPointer<AppState> self(this);
    QList<DuplicateGroup> page = co_await db->duplicateGroupsPage(QString(), kDuplicatesPage);
    if (!self)
        co_return;
    const bool more = page.size() >= kDuplicatesPage;
    setDuplicates(std::move(page));
    m_duplicatesMore = more;
}

QCoro::Task<> AppState::loadMoreDuplicates()
{
    auto db = m_database;
    if (!db || !m_duplicatesMore || m_duplicatesLoading || duplicates().isEmpty())
        co_return;
    QPointer<AppState> self(this);
    m_duplicatesLoading = true;
    const QString after = duplicates().last().sha256;
    QList<DuplicateGroup> page;
    try {
        page = co_await db->duplicateGroupsPage(after, kDuplicatesPage);
    } catch (const std::exception&) {
        // The list stays as it is; the next scroll to its end asks again.
        if (self)
            m_duplicatesLoading = false;
        co_return;
    }
    if (!self)
        co_return;
    m_duplicatesLoading = false;
    // A reload in the meantime started the list again: this page belongs to the old one.
    if (duplicates().isEmpty() || duplicates().last().sha256 != after)
        co_return;
    const bool more = page.size() >= kDuplicatesPage;
    setDuplicates(duplicates() + page);
    m_duplicatesMore = more;
}

} // namespace tavik

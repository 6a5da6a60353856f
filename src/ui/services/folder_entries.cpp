/*
 * Lists one folder's entries as a flat Qt list model. load reads the folder, puts folders before
 * files, sorts each group by a case-insensitive, number-aware comparison, and swaps the whole list
 * in under a model reset. data, at and rowOf all read that one m_entries vector, so a row number
 * or an Entry pointer holds only until the next load. countChanged fires only when the new row
 * count differs from the old one.
 */
#include "ui/services/folder_entries.h"

#include "ui/format/one_line_text.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace tavik {

bool FolderEntries::load(const QString& folder, bool showHidden)
{
    const QDir dir(folder);
    // A missing or unreadable folder still goes through the sort and the reset below with an empty
    // list, so the view is cleared and load returns false.
    const bool readable = dir.exists() && dir.isReadable();
    QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot;
    if (showHidden)
        filters |= QDir::Hidden;
    QVector<Entry> entries;
    if (readable) {
        // Broken links are left out (no QDir::System): they lead nowhere.
        const QFileInfoList infos = dir.entryInfoList(filters, QDir::NoSort);
        entries.reserve(infos.size());
        for (const QFileInfo& info : infos)
            entries.push_back({ info.fileName(), info.absoluteFilePath(), info.isDir() });
    }
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Numeric mode puts "Scan 2" before "Scan 10". The stable sort keeps names that compare equal,
    // such as "a" and "A" here, in the order entryInfoList returned them.
    std::stable_sort(entries.begin(), entries.end(), [&collator](const Entry& a, const Entry& b) {
        if (a.isFolder != b.isFolder)
            return a.isFolder;
        return collator.compare(a.name, b.name) < 0;
    });
    // This is compared before the move, which replaces m_entries. If the count is unchanged but
    // the names differ, only the reset tells the views.
    const bool countChanges = entries.size() != m_entries.size();
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
    return readable;
}

int FolderEntries::rowCount(const QModelIndex& parent) const
{
    // The list is flat: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant FolderEntries::data(const QModelIndex& index, int role) const
{
    const Entry* entry = at(index.row());
    // at returns null for a row out of range, so a stale or invalid index yields an empty
    // QVariant.
    if (!entry || index.parent().isValid())
        return {};
    switch (role) {
    case NameRole:
    case Qt::DisplayRole:
        // A name may hold a line feed; each row is one line.
        return OneLineText::of(entry->name);
    case PathRole:
        return entry->path;
    case IsFolderRole:
        return entry->isFolder;
    default:
        return {};
    }
}

QHash<int, QByteArray> FolderEntries::roleNames() const
{
    return { { NameRole, "name" }, { PathRole, "path" }, { IsFolderRole, "isFolder" } };
}

const FolderEntries::Entry* FolderEntries::at(int row) const
{
    // The bounds are checked here so callers get null instead of reading past the vector, and they
    // must check for it.
    return row >= 0 && row < m_entries.size() ? &m_entries[row] : nullptr;
}

int FolderEntries::rowOf(const QString& path) const
{
    // This is a linear search with exact string equality, returning -1 when nothing matches. The
    // path must be in the absolute form absoluteFilePath produced, or it is not found.
    for (int row = 0; row < m_entries.size(); ++row)
        if (m_entries[row].path == path)
            return row;
    return -1;
}

} // namespace tavik

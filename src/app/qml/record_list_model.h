#pragma once

// A read-only list model over a list of plain records, for the views. Each role is a name
// and a function that reads one field; an absent optional reads as an undefined value.
// The state object replaces the whole list at once, as its reloads do. A model given a key
// (a record's identity, such as its file id) tells the views only what a new list changed:
// rows gone, rows added, rows whose fields differ. A view then keeps its delegates, its
// position and its current row through a reload that changed a few rows, where a reset
// would make every delegate again and move the view back to its start.

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

namespace tavik {

class RecordListModelBase : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;
    int count() const { return rowCount(); }
    // The whole record of a row as a map of its roles, for views that want one row.
    Q_INVOKABLE QVariantMap get(int row) const;

Q_SIGNALS:
    void countChanged();
};

template <typename T> class RecordListModel : public RecordListModelBase {
public:
    struct Role {
        QByteArray name;
        std::function<QVariant(const T&)> read;
    };

    using Key = std::function<qint64(const T&)>;

    explicit RecordListModel(std::vector<Role> roles, QObject* parent = nullptr)
        : RecordListModelBase(parent)
        , m_roles(std::move(roles))
    {
    }
    // Keys must be unique within a list.
    RecordListModel(std::vector<Role> roles, Key key, QObject* parent = nullptr)
        : RecordListModelBase(parent)
        , m_roles(std::move(roles))
        , m_key(std::move(key))
    {
    }

    const QList<T>& items() const { return m_items; }

    void setItems(QList<T> items)
    {
        const int before = m_items.size();
        if (!m_key || !update(items)) {
            beginResetModel();
            m_items = std::move(items);
            endResetModel();
        }
        if (before != m_items.size())
            Q_EMIT countChanged();
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_items.size(); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const int r = role - Qt::UserRole;
        if (!index.isValid() || index.row() >= m_items.size() || r < 0 || r >= int(m_roles.size()))
            return {};
        return m_roles[size_t(r)].read(m_items[index.row()]);
    }

    QHash<int, QByteArray> roleNames() const override
    {
        QHash<int, QByteArray> names;
        for (size_t i = 0; i < m_roles.size(); ++i)
            names.insert(Qt::UserRole + int(i), m_roles[i].name);
        return names;
    }

private:
    // More separate runs of rows to remove or insert than this, and one reset is cheaper
    // for the views than the many signals.
    static constexpr int kMaxRuns = 64;

    // Brings the rows to `fresh` with removals, insertions and changes; false (nothing
    // done) when the two lists share no row, when the rows both hold are in another order,
    // or when the changes are too scattered.
    bool update(const QList<T>& fresh)
    {
        QHash<qint64, int> freshAt;
        freshAt.reserve(fresh.size());
        for (int i = 0; i < fresh.size(); ++i)
            freshAt.insert(m_key(fresh[i]), i);
        // The kept rows must keep their order, and something must be kept.
        int kept = 0;
        int lastAt = -1;
        int removeRuns = 0;
        bool inRun = false;
        for (const T& item : m_items) {
            const auto it = freshAt.constFind(m_key(item));
            if (it == freshAt.cend()) {
                removeRuns += inRun ? 0 : 1;
                inRun = true;
                continue;
            }
            inRun = false;
            if (*it < lastAt)
                return false;
            lastAt = *it;
            ++kept;
        }
        if (kept == 0) {
            if (!m_items.isEmpty())
                return false;
            if (!fresh.isEmpty())
                insertAll(fresh);
            return true;
        }
        QHash<qint64, int> keptKeys;
        keptKeys.reserve(kept);
        for (const T& item : m_items)
            if (freshAt.contains(m_key(item)))
                keptKeys.insert(m_key(item), 0);
        int insertRuns = 0;
        inRun = false;
        for (const T& item : fresh) {
            const bool added = !keptKeys.contains(m_key(item));
            insertRuns += added && !inRun ? 1 : 0;
            inRun = added;
        }
        if (removeRuns + insertRuns > kMaxRuns)
            return false;

        // Removals, from the end so the rows before keep their numbers.
        for (int row = int(m_items.size()) - 1; row >= 0;) {
            if (freshAt.contains(m_key(m_items[row]))) {
                --row;
                continue;
            }
            int first = row;
            while (first > 0 && !freshAt.contains(m_key(m_items[first - 1])))
                --first;
            beginRemoveRows({}, first, row);
            m_items.remove(first, row - first + 1);
            endRemoveRows();
            row = first - 1;
        }
        // Insertions: the kept rows now stand in the fresh order, so row i of the fresh
        // list goes to row i.
        for (int row = 0; row < fresh.size();) {
            if (keptKeys.contains(m_key(fresh[row]))) {
                ++row;
                continue;
            }
            int last = row;
            while (last + 1 < fresh.size() && !keptKeys.contains(m_key(fresh[last + 1])))
                ++last;
            beginInsertRows({}, row, last);
            m_items.insert(row, last - row + 1, T {});
            for (int i = row; i <= last; ++i)
                m_items[i] = fresh[i];
            endInsertRows();
            row = last + 1;
        }
        // Changed fields, one signal per run of changed rows.
        for (int row = 0; row < fresh.size();) {
            if (m_items[row] == fresh[row]) {
                ++row;
                continue;
            }
            int last = row;
            m_items[row] = fresh[row];
            while (last + 1 < fresh.size() && !(m_items[last + 1] == fresh[last + 1])) {
                ++last;
                m_items[last] = fresh[last];
            }
            Q_EMIT dataChanged(index(row), index(last));
            row = last + 1;
        }
        return true;
    }

    void insertAll(const QList<T>& fresh)
    {
        beginInsertRows({}, 0, int(fresh.size()) - 1);
        m_items = fresh;
        endInsertRows();
    }

    std::vector<Role> m_roles;
    Key m_key;
    QList<T> m_items;
};

// An optional as a QVariant: undefined in QML when absent.
template <typename V> QVariant optionalVariant(const std::optional<V>& value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

} // namespace tavik

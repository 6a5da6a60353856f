#pragma once

// A read-only list model over a list of plain records, for the views. Each role is a name
// and a function that reads one field; an absent optional reads as an undefined value.
// The state object replaces the whole list at once, as its reloads do.

#include <QAbstractListModel>
#include <QByteArray>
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

    explicit RecordListModel(std::vector<Role> roles, QObject* parent = nullptr)
        : RecordListModelBase(parent)
        , m_roles(std::move(roles))
    {
    }

    const QList<T>& items() const { return m_items; }

    void setItems(QList<T> items)
    {
        const int before = m_items.size();
        beginResetModel();
        m_items = std::move(items);
        endResetModel();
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
    std::vector<Role> m_roles;
    QList<T> m_items;
};

// An optional as a QVariant: undefined in QML when absent.
template <typename V> QVariant optionalVariant(const std::optional<V>& value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

} // namespace tavik

#pragma once

// The first `limit` rows of another list model, with its roles: a grid that shows only the
// head of a long list builds no delegate, and holds no row, beyond it.

#include <QSortFilterProxyModel>

namespace tavik {

class FirstRowsModel : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    FirstRowsModel(int limit, QObject* parent = nullptr);

    int count() const { return rowCount(); }

Q_SIGNALS:
    void countChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    int m_limit;
};

} // namespace tavik

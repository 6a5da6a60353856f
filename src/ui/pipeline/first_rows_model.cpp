/*
 * A proxy that keeps only the source rows below a limit and emits countChanged on inserts,
 * removals and resets.
 */
#include "ui/pipeline/first_rows_model.h"

namespace tavik {

FirstRowsModel::FirstRowsModel(int limit, QObject* parent)
    : QSortFilterProxyModel(parent)
    , m_limit(limit)
{
    for (auto signal : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved })
        connect(this, signal, this, &FirstRowsModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &FirstRowsModel::countChanged);
}

bool FirstRowsModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    // Only top-level rows pass: with a limit of 50, rows 0–49 are kept.
    return !sourceParent.isValid() && sourceRow < m_limit;
}

} // namespace tavik

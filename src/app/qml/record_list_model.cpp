/*
 * Builds a row's map by reading every role name through data(); a row outside the list gives an
 * empty map.
 */
#include "app/qml/record_list_model.h"

namespace tavik {

QVariantMap RecordListModelBase::get(int row) const
{
    QVariantMap map;
    if (row < 0 || row >= rowCount())
        return map;
    const QModelIndex idx = index(row);
    const auto names = roleNames();
    for (auto it = names.begin(); it != names.end(); ++it)
        map.insert(QString::fromUtf8(it.value()), data(idx, it.key()));
    return map;
}

} // namespace tavik

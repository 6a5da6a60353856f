#include "ui/pipeline/dupe_cards_model.h"

namespace tavik {

namespace {
constexpr int kCardRole = Qt::UserRole;
}

DupeCardsModel::DupeCardsModel(CardOf cardOf, QObject* parent)
    : QAbstractListModel(parent)
    , m_cardOf(std::move(cardOf))
{
}

void DupeCardsModel::setGroups(QList<DuplicateGroup> groups)
{
    const int before = count();
    beginResetModel();
    m_groups = std::move(groups);
    endResetModel();
    if (before != count())
        Q_EMIT countChanged();
}

QVariantMap DupeCardsModel::cardAt(int row) const
{
    return row >= 0 && row < count() ? m_cardOf(m_groups[row]) : QVariantMap();
}

int DupeCardsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant DupeCardsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != kCardRole)
        return {};
    return cardAt(index.row());
}

QHash<int, QByteArray> DupeCardsModel::roleNames() const
{
    return { { kCardRole, "group" } };
}

} // namespace tavik

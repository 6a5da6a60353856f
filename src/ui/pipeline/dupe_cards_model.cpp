/*
 * A list model over duplicate groups with one role, "group", whose map the supplied factory builds
 * on demand. setGroups either appends rows or resets the model, and the fetch callbacks let a view
 * pull in further pages.
 */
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
    // The groups come in hash order: the same first and last group and more after it are
    // the list shown with a page added.
    const bool appended = before > 0 && groups.size() > before && groups.first() == m_groups.first()
        && groups[before - 1] == m_groups.last();
    // Example: with 20 rows shown, a new list of 40 whose first group matches and whose 20th
    // matches the old last inserts rows 20–39. Any other change resets the model, including a
    // shorter list or an empty old one.
    if (appended) {
        beginInsertRows({}, before, int(groups.size()) - 1);
        m_groups = std::move(groups);
        endInsertRows();
        Q_EMIT countChanged();
        return;
    }
    beginResetModel();
    m_groups = std::move(groups);
    endResetModel();
    // After a reset, countChanged fires only if the size differs.
    if (before != count())
        Q_EMIT countChanged();
}

QVariantMap DupeCardsModel::cardAt(int row) const
{
    // The card is built by the factory on every call; nothing is cached.
    return row >= 0 && row < count() ? m_cardOf(m_groups[row]) : QVariantMap();
}

int DupeCardsModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so any valid parent has zero children.
    return parent.isValid() ? 0 : count();
}

QVariant DupeCardsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != kCardRole)
        return {};
    return cardAt(index.row());
}

void DupeCardsModel::setMore(std::function<bool()> canFetch, std::function<void()> fetch)
{
    m_canFetch = std::move(canFetch);
    m_fetch = std::move(fetch);
}

bool DupeCardsModel::canFetchMore(const QModelIndex& parent) const
{
    // Without a callback, or for a child index, no more rows are offered.
    return !parent.isValid() && m_canFetch && m_canFetch();
}

void DupeCardsModel::fetchMore(const QModelIndex& parent)
{
    if (canFetchMore(parent) && m_fetch)
        m_fetch();
}

QHash<int, QByteArray> DupeCardsModel::roleNames() const
{
    return { { kCardRole, "group" } };
}

} // namespace tavik

#pragma once

// The dedupe step's cards as a list model: one row per duplicate group, whose card (header,
// short hash, members) is made when a delegate asks for it. A library with tens of
// thousands of groups then builds the cards in view, not a map per group up front on the
// GUI thread (nor holds them all).

#include "store/store_records.h"

#include <QAbstractListModel>
#include <QList>
#include <QVariantMap>
#include <functional>

namespace tavik {

class DupeCardsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using CardOf = std::function<QVariantMap(const DuplicateGroup&)>;

    DupeCardsModel(CardOf cardOf, QObject* parent = nullptr);

    // Shares the list (no copy of the groups). A list that only adds groups after the ones
    // shown adds rows, so the view keeps its place.
    void setGroups(QList<DuplicateGroup> groups);
    // Whether more groups follow, and how to ask for them: the view asks when it reaches the
    // last row.
    void setMore(std::function<bool()> canFetch, std::function<void()> fetch);
    int count() const { return int(m_groups.size()); }
    // The card of a row; an empty map outside the list.
    QVariantMap cardAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

Q_SIGNALS:
    void countChanged();

private:
    CardOf m_cardOf;
    QList<DuplicateGroup> m_groups;
    std::function<bool()> m_canFetch;
    std::function<void()> m_fetch;
};

} // namespace tavik

#pragma once

// The entries of the folder the dialog shows: sub-folders first, then files, each group in
// the user's natural order. Files are listed so the person recognises the folder, but only
// folder rows can be selected or entered.

#include <QAbstractListModel>
#include <QString>
#include <QVector>

namespace tavik {

class FolderEntries : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, PathRole, IsFolderRole };

    struct Entry {
        QString name;
        QString path;
        bool isFolder = false;
    };

    using QAbstractListModel::QAbstractListModel;

    // Lists `folder`; returns false when it cannot be read (the list is then empty).
    bool load(const QString& folder, bool showHidden);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const Entry* at(int row) const;
    int rowOf(const QString& path) const;

Q_SIGNALS:
    void countChanged();

private:
    QVector<Entry> m_entries;
};

} // namespace tavik

#pragma once

// One fetched row, copied out of the statement. Columns are looked up by name, ignoring
// case; when two columns share a name the first wins. A required read of a NULL or of a
// column the row does not have throws DatabaseError; the optional reads give nothing for NULL.

#include "store/sqlite/sql_value.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace tavik {

class Row {
public:
    Row(std::shared_ptr<const QStringList> names, std::vector<SqlValue> values, QString sql);

    int columnCount() const { return int(m_values.size()); }
    const QStringList& columnNames() const { return *m_names; }
    bool hasColumn(QStringView name) const { return indexOf(name) >= 0; }
    // The value by position or by name (NULL for an unknown name).
    const SqlValue& at(int index) const { return m_values.at(size_t(index)); }
    SqlValue value(QStringView name) const;
    bool isNull(QStringView name) const;

    qint64 int64(QStringView name) const;
    double real(QStringView name) const;
    QString text(QStringView name) const;
    QByteArray blob(QStringView name) const;

    std::optional<qint64> optionalInt64(QStringView name) const;
    std::optional<double> optionalReal(QStringView name) const;
    std::optional<QString> optionalText(QStringView name) const;
    std::optional<QByteArray> optionalBlob(QStringView name) const;

    // Conversions between storage classes follow SQLite's own (text to number and back).
    static std::optional<qint64> toInt64(const SqlValue& v);
    static std::optional<double> toReal(const SqlValue& v);
    static std::optional<QString> toText(const SqlValue& v);
    static std::optional<QByteArray> toBlob(const SqlValue& v);

private:
    // The connection fills one row per statement again for each row it steps to, so a
    // million rows take no allocation of their own beyond their values.
    friend class Connection;
    std::vector<SqlValue>& values() { return m_values; }

    int indexOf(QStringView name) const;
    const SqlValue& required(QStringView name) const;

    std::shared_ptr<const QStringList> m_names;
    std::vector<SqlValue> m_values;
    QString m_sql;
};

} // namespace tavik

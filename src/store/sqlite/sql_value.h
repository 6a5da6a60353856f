#pragma once

// One positional statement argument or one column value: NULL, a 64-bit integer, a double,
// text or a blob. Optionals bind NULL when empty. Two traps are handled here once:
// a NaN double becomes NULL (SQLite would store NULL anyway, now it is explicit), and an
// empty QByteArray stays a zero-length blob, never NULL (use std::nullopt for NULL).

#include <QByteArray>
#include <QList>
#include <QString>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <optional>
#include <variant>

namespace tavik {

class SqlValue {
public:
    using Storage = std::variant<std::monostate, qint64, double, QString, QByteArray>;

    SqlValue() = default;
    SqlValue(std::nullptr_t) { }
    SqlValue(std::nullopt_t) { }
    template <std::integral T>
    SqlValue(T v)
        : m_value(static_cast<qint64>(v))
    {
    }
    SqlValue(double v)
    {
        if (!std::isnan(v))
            m_value = v;
    }
    SqlValue(const QString& v)
        : m_value(v)
    {
    }
    SqlValue(const char* utf8)
        : m_value(QString::fromUtf8(utf8))
    {
    }
    SqlValue(const QByteArray& blob)
        : m_value(blob)
    {
    }
    template <typename T> SqlValue(const std::optional<T>& v)
    {
        if (v)
            *this = SqlValue(*v);
    }

    static SqlValue fromStorage(Storage s)
    {
        SqlValue v;
        v.m_value = std::move(s);
        return v;
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    const Storage& storage() const { return m_value; }

    bool operator==(const SqlValue&) const = default;

private:
    Storage m_value;
};

using SqlArgs = QList<SqlValue>;

} // namespace tavik

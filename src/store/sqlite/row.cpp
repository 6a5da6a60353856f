/*
 * Row holds one result row: values by position, column names behind a shared pointer, and the
 * statement text for errors. Name lookups are case-insensitive linear scans. required and the
 * int64/real/text/blob accessors throw a SQLITE_MISMATCH DatabaseError for a missing or NULL
 * column, while the optional accessors return nothing. The to* helpers convert any stored type
 * into the requested one.
 */
#include "store/sqlite/row.h"

#include "store/sqlite/database_error.h"

#include <sqlite3.h>

namespace tavik {

Row::Row(std::shared_ptr<const QStringList> names, std::vector<SqlValue> values, QString sql)
    : m_names(std::move(names))
    , m_values(std::move(values))
    , m_sql(std::move(sql))
{
}

namespace {

// Qt's case-insensitive comparison folds every character through its tables; rows of a
// listing look a dozen names up each, so ASCII names (all the store's) take a plain path.
// Case folding maps one character to one, so names of different lengths never match, and
// ASCII characters fold only A-Z; anything else goes to Qt.
bool sameNameIgnoringCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        // A non-ASCII character on either side hands the whole comparison to Qt, including the
        // characters already checked.
        if ((x | y) >= 0x80)
            return a.compare(b, Qt::CaseInsensitive) == 0;
        // Unequal characters still match when they differ only in bit 0x20 and are letters. 'A'
        // (0x41) and 'a' (0x61) both give 0x61, which lies in a-z, so they match. '@' (0x40) and
        // '`' (0x60) both give 0x60, below 'a', so they do not.
        if (x != y && ((x | 0x20) != (y | 0x20) || (x | 0x20) < u'a' || (x | 0x20) > u'z'))
            return false;
    }
    return true;
}

} // namespace

int Row::indexOf(QStringView name) const
{
    // The first matching name wins, so when names repeat (e.g. the same column from two joined
    // tables) the leftmost is used.
    for (qsizetype i = 0; i < m_names->size(); ++i) {
        if (sameNameIgnoringCase(name, m_names->at(i)))
            return int(i);
    }
    return -1;
}

SqlValue Row::value(QStringView name) const
{
    const int i = indexOf(name);
    return i < 0 ? SqlValue() : m_values[size_t(i)];
}

bool Row::isNull(QStringView name) const
{
    const int i = indexOf(name);
    // An unknown column counts as NULL.
    return i < 0 || m_values[size_t(i)].isNull();
}

const SqlValue& Row::required(QStringView name) const
{
    const int i = indexOf(name);
    if (i < 0)
        throw DatabaseError(SQLITE_MISMATCH, QStringLiteral("no column named ") + name.toString(), m_sql);
    const SqlValue& v = m_values[size_t(i)];
    if (v.isNull())
        throw DatabaseError(
            SQLITE_MISMATCH, QStringLiteral("column ") + name.toString() + QStringLiteral(" is NULL"), m_sql);
    return v;
}

std::optional<qint64> Row::toInt64(const SqlValue& v)
{
    struct Visitor {
        std::optional<qint64> operator()(std::monostate) const { return std::nullopt; }
        std::optional<qint64> operator()(qint64 i) const { return i; }
        // The double is truncated toward zero: 2.9 gives 2 and -2.9 gives -2.
        std::optional<qint64> operator()(double d) const { return static_cast<qint64>(d); }
        // Blanks around the text are removed first, so " 42 " gives 42. Text toLongLong cannot
        // read, such as "4.5" or "abc", gives 0, not nothing.
        std::optional<qint64> operator()(const QString& s) const { return s.trimmed().toLongLong(); }
        std::optional<qint64> operator()(const QByteArray& b) const { return b.trimmed().toLongLong(); }
    };
    return std::visit(Visitor {}, v.storage());
}

std::optional<double> Row::toReal(const SqlValue& v)
{
    struct Visitor {
        std::optional<double> operator()(std::monostate) const { return std::nullopt; }
        std::optional<double> operator()(qint64 i) const { return double(i); }
        std::optional<double> operator()(double d) const { return d; }
        std::optional<double> operator()(const QString& s) const { return s.trimmed().toDouble(); }
        std::optional<double> operator()(const QByteArray& b) const { return b.trimmed().toDouble(); }
    };
    return std::visit(Visitor {}, v.storage());
}

std::optional<QString> Row::toText(const SqlValue& v)
{
    struct Visitor {
        std::optional<QString> operator()(std::monostate) const { return std::nullopt; }
        std::optional<QString> operator()(qint64 i) const { return QString::number(i); }
        // Seventeen significant digits keep the full double; for example, 0.1 becomes
        // "0.10000000000000001".
        std::optional<QString> operator()(double d) const { return QString::number(d, 'g', 17); }
        std::optional<QString> operator()(const QString& s) const { return s; }
        // A blob is read as UTF-8.
        std::optional<QString> operator()(const QByteArray& b) const { return QString::fromUtf8(b); }
    };
    return std::visit(Visitor {}, v.storage());
}

std::optional<QByteArray> Row::toBlob(const SqlValue& v)
{
    struct Visitor {
        std::optional<QByteArray> operator()(std::monostate) const { return std::nullopt; }
        std::optional<QByteArray> operator()(qint64 i) const { return QByteArray::number(i); }
        std::optional<QByteArray> operator()(double d) const { return QByteArray::number(d, 'g', 17); }
        std::optional<QByteArray> operator()(const QString& s) const { return s.toUtf8(); }
        std::optional<QByteArray> operator()(const QByteArray& b) const { return b; }
    };
    return std::visit(Visitor {}, v.storage());
}

qint64 Row::int64(QStringView name) const
{
    // required never returns a NULL value, and every non-NULL alternative converts to something,
    // so the optional always holds a value.
    return *toInt64(required(name));
}
double Row::real(QStringView name) const
{
    return *toReal(required(name));
}
QString Row::text(QStringView name) const
{
    return *toText(required(name));
}
QByteArray Row::blob(QStringView name) const
{
    return *toBlob(required(name));
}

std::optional<qint64> Row::optionalInt64(QStringView name) const
{
    // A missing or NULL column gives nothing; any other value converts as in the to* helpers.
    return toInt64(value(name));
}
std::optional<double> Row::optionalReal(QStringView name) const
{
    return toReal(value(name));
}
std::optional<QString> Row::optionalText(QStringView name) const
{
    return toText(value(name));
}
std::optional<QByteArray> Row::optionalBlob(QStringView name) const
{
    return toBlob(value(name));
}

} // namespace tavik

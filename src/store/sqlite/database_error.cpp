/*
 * Builds the error's text and keeps the statement trimmed the same way, so the SQL a caller reads
 * back from sql() is exactly the SQL shown in the text. The text shows only the primary code,
 * which is the low eight bits of the extended code.
 */
#include "store/sqlite/database_error.h"

namespace tavik {

namespace {

// Strips blanks, tabs, line breaks and ';' from both ends only. For example, "\n  SELECT 1;\n"
// becomes "SELECT 1". An empty or all-blank text becomes empty, and describe then leaves out the
// "while executing" part.
QString trimmedSql(const QString& sql)
{
    auto isTrimmed = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u';'; };
    qsizetype begin = 0;
    qsizetype end = sql.size();
    while (begin < end && isTrimmed(sql.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(sql.at(end - 1)))
        --end;
    return sql.mid(begin, end - begin);
}

} // namespace

DatabaseError::DatabaseError(int extendedCode, QString sqliteMessage, QString sql)
    : AppError(QStringLiteral("SQLite"), extendedCode & 0xff, describe(extendedCode, sqliteMessage, sql))
    , m_extendedCode(extendedCode)
    , m_sqliteMessage(std::move(sqliteMessage))
    , m_sql(trimmedSql(sql))
{
}

QString DatabaseError::describe(int extendedCode, const QString& sqliteMessage, const QString& sql)
{
    QString text = QStringLiteral("SQLite error %1").arg(extendedCode & 0xff);
    if (!sqliteMessage.isEmpty())
        text += QStringLiteral(": ") + sqliteMessage;
    const QString statement = trimmedSql(sql);
    if (!statement.isEmpty())
        text += QStringLiteral(" - while executing `") + statement + QLatin1Char('`');
    return text;
}

} // namespace tavik

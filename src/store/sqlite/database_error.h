#pragma once

// The error of every failing SQLite call: the result code, SQLite's own message and the
// statement that failed. Its text is what callers log and show:
//   SQLite error <primary code>: <message> - while executing `<sql>`

#include "model/errors.h"

#include <QString>

namespace tavik {

class DatabaseError : public AppError {
public:
    // `extendedCode` may be an extended result code; the text shows its low eight bits.
    DatabaseError(int extendedCode, QString sqliteMessage, QString sql);

    int extendedCode() const { return m_extendedCode; }
    int primaryCode() const { return m_extendedCode & 0xff; }
    const QString& sqliteMessage() const { return m_sqliteMessage; }
    // The statement as it appears in the text (trimmed of blanks, line breaks and ';').
    const QString& sql() const { return m_sql; }

    static QString describe(int extendedCode, const QString& sqliteMessage, const QString& sql);

private:
    int m_extendedCode;
    QString m_sqliteMessage;
    QString m_sql;
};

} // namespace tavik

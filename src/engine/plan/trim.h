#pragma once

#include <QString>

namespace tavik {

// The text without any run of `c` at either end.
inline QString trimmedOf(const QString& s, QChar c)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] == c)
        ++b;
    while (e > b && s[e - 1] == c)
        --e;
    return s.mid(b, e - b);
}

} // namespace tavik

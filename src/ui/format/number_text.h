#pragma once

// The number formats the views build texts with. Every fixed-decimal text goes through
// `fixed`, so "85%", "~1.1 hr" and "2.0s/img" all round the same way.

#include <QLocale>
#include <QString>
#include <QVariant>

namespace tavik::NumberText {

// Like printf's "%.<decimals>f" in the "C" locale: rounds the exact binary value of
// `value` and breaks exact ties to even (0.5 -> "0", 2.5 -> "2", 0.125 at two places -> "0.12").
QString fixed(double value, int decimals);

// A counter's value with the locale's digit grouping (12,345 in English).
QString grouped(qint64 value, const QLocale& locale = QLocale());

// A store id as the views write it in names and image addresses: QML hands numbers over
// as doubles and the store as 64-bit integers, and both give "7"; anything else is its
// own text, and no id gives "".
QString idText(const QVariant& id);

} // namespace tavik::NumberText

#pragma once

// The number formats the views build texts with. Every fixed-decimal text goes through
// `fixed`, so "85%", "~1.1 hr" and "2.0s/img" all round the same way.

#include <QLocale>
#include <QString>

namespace tavik::NumberText {

// Like printf's "%.<decimals>f" in the "C" locale: rounds the exact binary value of
// `value` and breaks exact ties to even (0.5 -> "0", 2.5 -> "2", 0.125 at two places -> "0.12").
QString fixed(double value, int decimals);

// A counter's value with the locale's digit grouping (12,345 in English).
QString grouped(qint64 value, const QLocale& locale = QLocale());

} // namespace tavik::NumberText

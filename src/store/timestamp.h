#pragma once

// The store's timestamp text: ISO 8601 in UTC with whole seconds and the letter Z
// ("2026-05-01T09:30:00Z"). Rows compare these as plain text.

#include <QDateTime>
#include <QString>

namespace tavik::Timestamp {

inline QString format(const QDateTime& moment)
{
    return moment.toUTC().toString(Qt::ISODate);
}
inline QString now()
{
    return format(QDateTime::currentDateTimeUtc());
}

} // namespace tavik::Timestamp

#include "ui/format/number_text.h"

#include <charconv>

namespace tavik::NumberText {

QString fixed(double value, int decimals)
{
    // to_chars formats as printf does in the "C" locale, so a German desktop still gets a
    // full stop: these texts are built from plain digits.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return QString();
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString grouped(qint64 value, const QLocale& locale)
{
    QLocale withGroups = locale;
    withGroups.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return withGroups.toString(value);
}

QString idText(const QVariant& id)
{
    if (!id.isValid() || id.isNull())
        return {};
    bool whole = false;
    const qint64 number = id.toLongLong(&whole);
    return whole ? QString::number(number) : id.toString();
}

} // namespace tavik::NumberText

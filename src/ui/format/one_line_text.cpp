#include "ui/format/one_line_text.h"

namespace tavik::OneLineText {

namespace {

constexpr char16_t newlineSymbol = u'\u2424'; // SYMBOL FOR NEWLINE
constexpr char16_t controlPictures = u'\u2400'; // SYMBOL FOR NULL, the first of the block
constexpr char16_t deleteSymbol = u'\u2421';

char16_t symbolFor(char16_t c)
{
    if (c == u'\n' || c == u'\u0085' || c == u'\u2028' || c == u'\u2029')
        return newlineSymbol;
    if (c < 0x20)
        return char16_t(controlPictures + c);
    if (c == 0x7F)
        return deleteSymbol;
    return c;
}

} // namespace

QString of(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        out.append(QChar(symbolFor(c.unicode())));
    return out;
}

} // namespace tavik::OneLineText

// Names from the file system stay on one line in the views: each control character shows
// as its visible symbol, everything else as it is.
#include "ui/format/one_line_text.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

TEST(OneLineText, ControlCharactersBecomeVisibleSymbols)
{
    const struct {
        QString in;
        QString shown;
    } cases[] = {
        { QStringLiteral("photo.jpg"), QStringLiteral("photo.jpg") },
        { QStringLiteral("two\nlines.jpg"), QStringLiteral("two\u2424lines.jpg") },
        { QStringLiteral("a\r\nb"), QStringLiteral("a\u240D\u2424b") },
        { QStringLiteral("tab\there"), QStringLiteral("tab\u2409here") },
        { QString::fromUtf16(u"line\u2028sep\u2029para\u0085next"), QString::fromUtf16(u"line\u2424sep\u2424para\u2424next") },
        { QString(QChar(0)) + QStringLiteral("x\x1f\x7f"), QString::fromUtf16(u"\u2400x\u241F\u2421") },
        { QStringLiteral("<b>Ünïcødé 写真 😀.jpg"), QStringLiteral("<b>Ünïcødé 写真 😀.jpg") },
        { QString(), QString() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(OneLineText::of(c.in), c.shown) << c.in.toStdString();
}

} // namespace
} // namespace tavik

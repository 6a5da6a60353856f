// Every symbol name the design uses has a glyph in the symbol font.
#include "ui/design/tokens.h"
#include "ui/icons/symbol_table.h"

#include <QRawFont>
#include <gtest/gtest.h>

namespace tavik::icons {
namespace {

// The platform symbol names the screens, sheets and settings window are designed with.
const char* const kDesignSymbols[] = {
    "arrow.clockwise",
    "arrow.counterclockwise",
    "arrow.right",
    "checkmark",
    "checkmark.circle",
    "checkmark.circle.fill",
    "checkmark.seal",
    "checkmark.seal.fill",
    "chevron.backward",
    "chevron.right",
    "circle.dotted",
    "command",
    "cpu",
    "dot.viewfinder",
    "ellipsis",
    "exclamationmark.triangle.fill",
    "folder",
    "folder.fill",
    "lock.shield",
    "minus",
    "pencil",
    "person.2.crop.square.stack",
    "photo.on.rectangle.angled",
    "plus",
    "plus.rectangle.on.folder",
    "questionmark.circle",
    "slider.horizontal.3",
    "square.on.square",
    "star.fill",
    "trash",
    "tray.and.arrow.down",
    "tray.full",
    "viewfinder",
    "wand.and.stars",
    "xmark.bin",
    "xmark.circle",
};

// The symbol family is loaded and resolved at 24 pixels, and its family name is checked before any
// glyph, so a font other than the symbol font cannot answer for it.
TEST(SymbolTable, EveryDesignSymbolHasAGlyphTheFontDraws)
{
    ASSERT_TRUE(design::loadDesignFonts());
    QFont font(design::symbolFamily());
    font.setPixelSize(24);
    const QRawFont raw = QRawFont::fromFont(font);
    ASSERT_TRUE(raw.isValid());
    ASSERT_EQ(raw.familyName(), design::symbolFamily());
    for (const char* name : kDesignSymbols) {
        const auto glyph = findSymbol(QString::fromLatin1(name));
        ASSERT_TRUE(glyph) << "no glyph for the symbol " << name;
        // Each name must give a code point the font draws, and symbolText must give exactly that
        // one character, so the two lookups agree.
        EXPECT_TRUE(raw.supportsCharacter(QChar(glyph->codepoint))) << name << " -> " << glyph->material;
        EXPECT_EQ(symbolText(QString::fromLatin1(name)), QString(QChar(glyph->codepoint)));
    }
}

TEST(SymbolTable, UnknownNamesHaveNoGlyph)
{
    // Lookups are exact: an empty name, a trailing dot, other letter case, "tray" as a prefix of
    // "tray.full", and an unknown word all find no glyph and give empty text.
    for (const char* name : { "", "folder.", "Folder", "tray", "zzz" }) {
        EXPECT_FALSE(findSymbol(QString::fromLatin1(name))) << name;
        EXPECT_TRUE(symbolText(QString::fromLatin1(name)).isEmpty()) << name;
    }
}

} // namespace
} // namespace tavik::icons

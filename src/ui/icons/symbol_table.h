#pragma once

// The views name their icons by the platform symbol names of the design ("folder",
// "tray.and.arrow.down", ...). This table maps each of them to a glyph of the Material
// Icons font (Debian's fonts-material-design-icons-iconfont), so a view writes the design's
// name and the glyph is chosen in one place.

#include <QString>
#include <QStringView>
#include <optional>
#include <span>

namespace tavik::icons {

struct SymbolGlyph {
    const char* symbol; // the design's symbol name
    const char* material; // the Material icon's own name, for reading the table
    char16_t codepoint; // its code point in the font's private use area
};

// Every mapped symbol, sorted by symbol name.
std::span<const SymbolGlyph> symbolTable();

// The glyph for a symbol name, or nothing for a name the table does not know.
std::optional<SymbolGlyph> findSymbol(QStringView symbol);

// The glyph as a one-character text in the symbol font; empty for an unknown name.
QString symbolText(QStringView symbol);

} // namespace tavik::icons

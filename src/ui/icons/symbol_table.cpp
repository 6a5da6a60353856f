/*
 * Maps the icon symbol names the views use to glyphs of an icon font; each entry pairs a symbol
 * name with the font's own glyph name and a code point. The table is sorted by symbol name, and a
 * compile-time check enforces the order so that findSymbol can search it by bisection. symbolText
 * builds on findSymbol to give the one-character string the view draws. Several symbols may share
 * one glyph.
 */
#include "ui/icons/symbol_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace tavik::icons {

namespace {

// Code points as published in the font package's own codepoint list
// (scss/_variables.scss of fonts-material-design-icons-iconfont 6.7).
constexpr std::array kTable {
    SymbolGlyph { "arrow.clockwise", "refresh", 0xe5d5 },
    SymbolGlyph { "arrow.counterclockwise", "restart_alt", 0xf053 },
    SymbolGlyph { "arrow.right", "arrow_forward", 0xe5c8 },
    SymbolGlyph { "checkmark", "check", 0xe5ca },
    SymbolGlyph { "checkmark.circle", "check_circle_outline", 0xe92d },
    SymbolGlyph { "checkmark.circle.fill", "check_circle", 0xe86c },
    SymbolGlyph { "checkmark.seal", "verified", 0xef76 },
    SymbolGlyph { "checkmark.seal.fill", "verified", 0xef76 },
    SymbolGlyph { "chevron.backward", "chevron_left", 0xe5cb },
    SymbolGlyph { "chevron.down", "expand_more", 0xe5cf },
    SymbolGlyph { "chevron.right", "chevron_right", 0xe5cc },
    SymbolGlyph { "circle.dotted", "radio_button_unchecked", 0xe836 },
    SymbolGlyph { "command", "keyboard_command_key", 0xeae7 },
    SymbolGlyph { "cpu", "memory", 0xe322 },
    SymbolGlyph { "dot.viewfinder", "center_focus_strong", 0xe3b4 },
    SymbolGlyph { "ellipsis", "more_horiz", 0xe5d3 },
    SymbolGlyph { "exclamationmark.triangle.fill", "warning", 0xe002 },
    SymbolGlyph { "folder", "folder_open", 0xe2c8 },
    SymbolGlyph { "folder.fill", "folder", 0xe2c7 },
    SymbolGlyph { "lock.shield", "security", 0xe32a },
    SymbolGlyph { "minus", "remove", 0xe15b },
    SymbolGlyph { "pencil", "edit", 0xe3c9 },
    SymbolGlyph { "person.2.crop.square.stack", "recent_actors", 0xe03f },
    SymbolGlyph { "photo.on.rectangle.angled", "photo_library", 0xe413 },
    SymbolGlyph { "plus", "add", 0xe145 },
    SymbolGlyph { "plus.rectangle.on.folder", "create_new_folder", 0xe2cc },
    SymbolGlyph { "questionmark.circle", "help_outline", 0xe8fd },
    SymbolGlyph { "slider.horizontal.3", "tune", 0xe429 },
    SymbolGlyph { "square.on.square", "filter_none", 0xe3e0 },
    SymbolGlyph { "star.fill", "star", 0xe838 },
    SymbolGlyph { "trash", "delete", 0xe872 },
    SymbolGlyph { "tray.and.arrow.down", "move_to_inbox", 0xe168 },
    SymbolGlyph { "tray.full", "inbox", 0xe156 },
    SymbolGlyph { "viewfinder", "crop_free", 0xe3c2 },
    SymbolGlyph { "wand.and.stars", "auto_fix_high", 0xe663 },
    SymbolGlyph { "xmark.bin", "delete_sweep", 0xe16c },
    SymbolGlyph { "xmark.circle", "highlight_off", 0xe888 },
};

// The order must be strictly increasing, so a duplicate symbol name also fails the check.
constexpr bool sortedBySymbol()
{
    for (size_t i = 1; i < kTable.size(); ++i) {
        if (std::string_view(kTable[i - 1].symbol) >= std::string_view(kTable[i].symbol))
            return false;
    }
    return true;
}
// An entry out of byte order, which is how string_view compares, stops the build.
static_assert(sortedBySymbol(), "the symbol table is searched by bisection");

} // namespace

std::span<const SymbolGlyph> symbolTable()
{
    // The span views the static array, so it stays valid for the whole program.
    return kTable;
}

std::optional<SymbolGlyph> findSymbol(QStringView symbol)
{
    // The key is converted to Latin-1 so that it compares byte by byte with the table's char
    // strings, in the same order that strcmp and the sort check use.
    const QByteArray key = symbol.toLatin1();
    const auto it = std::lower_bound(kTable.begin(), kTable.end(), key,
        [](const SymbolGlyph& entry, const QByteArray& k) { return std::strcmp(entry.symbol, k.constData()) < 0; });
    // lower_bound only finds the first entry that is not less than the key, so the equality test
    // rejects near misses: "checkmark.c" lands on "checkmark.circle" and is refused.
    if (it == kTable.end() || key != it->symbol)
        return std::nullopt;
    return *it;
}

QString symbolText(QStringView symbol)
{
    const auto glyph = findSymbol(symbol);
    // An unknown symbol gives an empty string rather than a placeholder glyph.
    return glyph ? QString(QChar(glyph->codepoint)) : QString();
}

} // namespace tavik::icons

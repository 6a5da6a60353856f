#pragma once

// Renders the logo into the application's icon set: ten PNG files, one per row of a
// fixed table of names and sides, into a folder given on the command line. It paints
// into images only, so it works with no display.

#include <QRectF>
#include <QString>
#include <span>

namespace tavik {

class IconRenderer {
public:
    struct Icon {
        const char* fileName;
        int side; // pixels
    };

    // The icon set in the order it is written; the sides 32, 256 and 512 appear twice.
    static std::span<const Icon> icons();

    // Where the logo's tile lies in an icon of `side` pixels: centred, with a margin that
    // holds the robot's antenna and its glow, which reach above the tile.
    static QRectF tileRect(int side);

    // Creates `dir` with any missing parents, then renders every icon into it, replacing
    // files of the same names. Prints "<name> -> <path>" on standard output for each file
    // written and a line on standard error for each that was not ("failed to render
    // <name>", "encode failed for <name>", "failed to write <name> -> <path>"). Returns
    // false when any icon failed. Call it on the GUI thread.
    static bool renderAll(const QString& dir);
};

} // namespace tavik

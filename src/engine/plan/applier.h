#pragma once

// Carries out a plan: copies each allowed entry into the output folder, turns the copy
// upright when asked, verifies it, writes its sidecar and logs the outcome. Sources are
// only ever read.

#include <QString>

namespace tavik {

class Applier {
public:
    // Bakes the file's orientation tag into the pixels, turns it `degreesCW` clockwise,
    // resets the tag to 1 and writes it back in its own format, through a temporary file
    // beside it that replaces it only when complete. True when rewritten; false when
    // nothing was written (already upright, not an image, a PDF, several pages or frames,
    // a format that cannot be written, any failure).
    static bool rotateInPlace(const QString& path, int degreesCW);

    // Whether rotateInPlace would rewrite the file: it opens as one still image of a
    // writable format and needs turning (an orientation tag other than 1 or a non-zero angle).
    static bool needsRotation(const QString& path, int degreesCW);

    // The temporary file a rotation of `path` writes before it replaces the copy.
    static QString rotationTempPath(const QString& path);
};

} // namespace tavik

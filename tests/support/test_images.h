#pragma once

// Tiny images written in code for tests, with libvips (pixels) and exiv2 (tags).

#include <QColor>
#include <QSize>
#include <QString>
#include <optional>

namespace tavik::test {

struct ImageOptions {
    int width = 16;
    int height = 8;
    std::optional<int> orientation; // EXIF orientation tag, 1 to 8
    std::optional<QString> dateTimeOriginal; // "YYYY:MM:DD hh:mm:ss"
    std::optional<QString> dateTimeDigitized;
    std::optional<QString> dateTime; // the TIFF DateTime
    bool noise = false; // random pixels instead of the two bands
};

// Writes an image whose top half is red and bottom half blue (or noise), in the format its
// extension names (jpg, png, tif, webp, heic, gif), then adds the tags of `opts`.
// Throws std::runtime_error when the image cannot be written.
void writeImage(const QString& path, const ImageOptions& opts = {});

// A PDF of `pages` empty pages with the given media box in points; 0 pages is allowed.
void writePdf(const QString& path, double widthPt, double heightPt, int pages = 1);

// Writes `bytes` to `path`, replacing it.
void writeBytes(const QString& path, const QByteArray& bytes);

// The pixel size of an image file, read from its header; invalid when unreadable.
QSize imageSize(const QString& path);

// The colour at (x, y) of a decoded image file (orientation not applied).
QColor pixelAt(const QString& path, int x, int y);

} // namespace tavik::test

#pragma once

// Image properties of a file's first image, shaped like the platform dictionaries the rest of
// the system expects: top-level "PixelWidth", "PixelHeight" and "Orientation", and the EXIF,
// TIFF and GPS tags as nested maps under "{Exif}", "{TIFF}" and "{GPS}", keyed by tag name.
// Text tags are QString, numbers qint64 or double, repeated numbers QVariantList, opaque
// tags QByteArray.

#include <QString>
#include <QVariantMap>
#include <optional>

namespace tavik {

class OpenFile;

class Exif {
public:
    static inline const QString exifGroup = QStringLiteral("{Exif}");
    static inline const QString tiffGroup = QStringLiteral("{TIFF}");
    static inline const QString gpsGroup = QStringLiteral("{GPS}");

    // Never fails: a file nothing can read gives an empty map. Reads with exiv2 and falls
    // back to the EXIF block libvips finds for formats exiv2 does not know.
    // `path` is opened as named (links followed), only a regular file of bounded size.
    static QVariantMap read(const QString& path);
    // The same for a file the caller opened and checked, read through its descriptor: only
    // the parts that hold the metadata, never the image data (a PDF goes to libvips, which
    // maps the file and reads the pages it needs).
    static QVariantMap read(const OpenFile& file);
    // As above, adding to `bytesRead` what exiv2 read of the file.
    static QVariantMap read(const OpenFile& file, qint64* bytesRead);

    // "YYYY-MM-DD" from DateTimeOriginal, then DateTimeDigitized, then the TIFF DateTime.
    static std::optional<QString> dateTaken(const QVariantMap& properties);

    // First ten characters of "YYYY:MM:DD hh:mm:ss" as "YYYY-MM-DD"; digits not required.
    static std::optional<QString> normalize(const QString& dateTime);
};

} // namespace tavik

#pragma once

// JPEG previews in the thumbnail cache, "<file id>_<long side>.jpg". A thumbnail, once
// written, is never rewritten: whoever asks for an existing one gets the existing file.

#include <QString>

namespace tavik {

class OpenFile;

class Thumbnailer {
public:
    static QString cacheURL(const QString& cacheDir, qint64 fileID, int size);

    // Makes the thumbnail of `source` at `target`, its longer side at most `longSide` (never
    // enlarged, turned upright, decoded from the full image, never from an embedded
    // preview; a PDF's first page rendered at thumbnail scale on white). Returns `target`.
    // The file appears at `target` only once complete. Throws AppError("Thumbnailer", 1-4)
    // or AppError("File", errno) when the target's folder cannot be created.
    // `source` is opened as its caller names it (links followed), only a regular file.
    static QString generate(const QString& source, const QString& target, int longSide);
    // The same from a file the caller opened and checked; read through its descriptor only.
    static QString generate(const OpenFile& source, const QString& target, int longSide);
    // Whether a thumbnail (or anything else) is at `target` already.
    static bool cached(const QString& target);
};

} // namespace tavik

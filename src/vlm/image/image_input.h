#pragma once

// Decodes the picture the model is shown: upright (the orientation tag applied, as the
// rotation of copies reads it) and fitted within a box keeping its aspect ratio.

#include "vlm/runtime/user_input.h"

#include <QSize>
#include <QString>

#include <optional>

namespace tavik {
class OpenFile;
}

namespace tavik::vlm {

namespace ImageInput {

// None when libvips cannot decode the file, or `path` is not a regular file (it is opened
// as named, links followed, without blocking) or larger than any photo.
std::optional<RgbImage> load(const QString& path, QSize fitWithin);
// The same for a file the caller opened and checked, read through its descriptor only.
std::optional<RgbImage> load(const OpenFile& file, QSize fitWithin);

} // namespace ImageInput

} // namespace tavik::vlm

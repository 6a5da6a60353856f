#pragma once

// Decodes the picture the model is shown: upright (the orientation tag applied, as the
// rotation of copies reads it) and fitted within a box keeping its aspect ratio.

#include "vlm/runtime/user_input.h"

#include <QSize>
#include <QString>

#include <optional>

namespace tavik::vlm {

namespace ImageInput {

// None when libvips cannot decode the file.
std::optional<RgbImage> load(const QString& path, QSize fitWithin);

} // namespace ImageInput

} // namespace tavik::vlm

#pragma once

// Resampling of 8-bit RGB pictures the way the Python imaging library does it, which the
// families' published image processors use: a separable filter whose support widens by
// the shrink factor, the horizontal pass first, each pass rounded and clamped to 8 bits.

#include "vlm/runtime/user_input.h"

namespace tavik::vlm {

enum class ResampleFilter { Bilinear, Bicubic, Lanczos };

// `image` resized to width x height (both positive).
RgbImage resample(const RgbImage& image, int width, int height, ResampleFilter filter);

} // namespace tavik::vlm

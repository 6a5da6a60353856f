#pragma once

// NaViT-style position ids of the SigLIP tower as Idefics3 and SmolVLM use it: a grid of
// rows x columns patches (a frame that may be smaller than the tower's image) spreads over
// the side x side position table, patch (i, j) reading row
// floor(i * side / rows) * side + floor(j * side / columns). A full frame reads 0 .. N - 1.

#include <cstdint>
#include <vector>

namespace tavik::vlm {

std::vector<int64_t> bucketedPositionIds(int rows, int columns, int side);

} // namespace tavik::vlm

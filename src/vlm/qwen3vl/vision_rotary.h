#pragma once

// The 2-D rotary tables of the Qwen vision towers (Qwen2-VL, Qwen2.5-VL, Qwen3-VL): for
// every patch, in merge-block order, hd/4 frequencies of its row then hd/4 of its column
// (theta 10000), the half repeated so that rotate_half pairs i with i + hd/2.

#include <vector>

namespace tavik::vlm {

// cos and sin [gridT * gridH * gridW, headDim]; every frame repeats the first.
void visionRotaryTables(
    int gridT, int gridH, int gridW, int headDim, int mergeSize, std::vector<float>& cos, std::vector<float>& sin);

} // namespace tavik::vlm

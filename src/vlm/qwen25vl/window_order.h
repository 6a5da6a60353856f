#pragma once

// The attention windows of the Qwen2.5-VL vision tower. The merged grid of each frame is
// cut into squares of `windowTokens` merged tokens a side, taken row by row from the top
// left (the last row and column of squares may be cut short, and squares past the grid
// are dropped); inside a square the tokens go row by row.

#include "vlm/qwen2vl/qwen2vl_config.h"
#include "vlm/qwen2vl/vision_tower.h"

#include <cstdint>
#include <vector>

namespace tavik::vlm {

// The windows of a merged grid t x h x w, with `unitPatches` patches per merged token.
VisionWindows windowOrder(int t, int h, int w, int windowTokens, int unitPatches);

// The windows the tower's settings call for.
VisionWindows qwen25WindowPlan(const Qwen2VLConfig::Vision& config, int t, int h, int w);

// inverse[order[j]] = j.
std::vector<int64_t> inverseOrder(const std::vector<int64_t>& order);

} // namespace tavik::vlm

#pragma once

// The parts of a Qwen prompt pass the families share: checking an image's patch rows,
// its merged grid for the M-RoPE positions, and putting the tower's features in place of
// the image tokens' embeddings.

#include "vlm/runtime/user_input.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tavik::vlm {

// Throws AppError("VLMRuntime") unless the image holds gridT x gridH x gridW patch rows.
void checkPatchRows(const ProcessedImage& image);

// The grid of merged tokens (t, h / merge, w / merge).
std::array<int, 3> mergedGrid(const ProcessedImage& image, int merge);

// Copies `features` [image tokens, hidden] over the rows of hidden [tokens, hidden] that
// hold `imageToken`, in prompt order, and returns those rows.
std::vector<int64_t> placeImageFeatures(const std::vector<int32_t>& tokens, int32_t imageToken,
    const std::vector<float>& features, int64_t hiddenSize, float* hidden);

} // namespace tavik::vlm

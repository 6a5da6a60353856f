#pragma once

// Where the images' tokens sit in a prompt whose every image takes the same number of
// tokens (the fixed-size towers of gemma3 and paligemma).

#include "vlm/runtime/user_input.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace tavik::vlm {

// The token spans [begin, end) of the input's images, one per image in prompt order, each
// `perImage` tokens of `imageToken` long. Throws AppError("VLMRuntime") when a run of
// image tokens is not whole images or the count differs from the images given.
std::vector<std::pair<int64_t, int64_t>> imageTokenSpans(const LMInput& input, int32_t imageToken, int64_t perImage);

} // namespace tavik::vlm

#pragma once

// The sizes of a decoder the Qwen families read the same way from config.json (the text
// keys at the top or under "text_config").

#include "vlm/checkpoint/model_config.h"

namespace tavik::vlm {

struct DecoderDims {
    int hidden = 0;
    int layers = 0;
    int heads = 0;
    int kvHeads = 0;
    int headDim = 0;
    int intermediate = 0;
    int vocab = 0;
    float eps = 1e-6f;

    // Key-value heads default to the heads and the head size to hidden / heads, as the
    // families' classes do.
    static DecoderDims from(const ModelConfig& config);
};

} // namespace tavik::vlm

#pragma once

// What the hybrid decoder remembers of a sequence: keys and values of its full-attention
// layers (growing with the sequence) and, beside them, the fixed-size recurrent state of
// every Gated DeltaNet layer (the last pre-convolution rows and the delta-rule matrix).

#include <cstdint>
#include <vector>

namespace tavik::vlm {

struct DeltaNetState {
    std::vector<float> conv; // [kernel - 1, channels], the newest row last
    std::vector<float> recurrent; // [valueHeads, keyDim, valueDim]
};

struct HybridCache {
    std::vector<std::vector<float>> keys; // per layer [length, kvHeads * headDim]; empty for DeltaNet layers
    std::vector<std::vector<float>> values;
    std::vector<DeltaNetState> states; // per layer; empty for attention layers
    int64_t length = 0;
};

} // namespace tavik::vlm

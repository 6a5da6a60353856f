#pragma once

// What the hybrid decoder remembers of a sequence: keys and values of its full-attention
// layers (growing with the sequence) and, beside them, the fixed-size recurrent state of
// every Gated DeltaNet layer (the last pre-convolution rows and the delta-rule matrix).

#include "vlm/decoder/key_value_cache.h"

#include <cstdint>
#include <vector>

namespace tavik::vlm {

struct DeltaNetState {
    std::vector<float> conv; // [kernel - 1, channels], the newest row last
    std::vector<float> recurrent; // [valueHeads, keyDim, valueDim]
};

// The keys and values stay empty for DeltaNet layers, the states for attention layers.
struct HybridCache : KeyValueCache {
    std::vector<DeltaNetState> states; // per layer
};

} // namespace tavik::vlm

#pragma once

// What a decoder remembers of a sequence in its attention layers: the keys and values of
// every position so far, [length, kvHeads * headDim] per layer, growing without limit.

#include <cstdint>
#include <utility>
#include <vector>

namespace tavik::vlm {

struct KeyValueCache {
    std::vector<std::vector<float>> keys; // per layer
    std::vector<std::vector<float>> values;
    int64_t length = 0; // positions the layers hold (advanced once every layer has run)

    static KeyValueCache forLayers(size_t layers)
    {
        KeyValueCache cache;
        cache.keys.resize(layers);
        cache.values.resize(layers);
        return cache;
    }

    // Grows layer `layer` by `rows` positions and returns where their keys and values go.
    std::pair<float*, float*> append(int layer, int64_t rows, int64_t kvDim)
    {
        std::vector<float>& k = keys[size_t(layer)];
        std::vector<float>& v = values[size_t(layer)];
        k.resize(size_t((length + rows) * kvDim));
        v.resize(size_t((length + rows) * kvDim));
        return { k.data() + length * kvDim, v.data() + length * kvDim };
    }
};

} // namespace tavik::vlm

#pragma once

// What a decoder remembers of a sequence in its attention layers: the keys and values of
// every position so far, [length, kvHeads * headDim] per layer, growing without limit.

#include "vlm/kernels/large_allocation.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace tavik::vlm {

struct KeyValueCache {
    // A long prompt's caches run to hundreds of megabytes: they come in 2 MB pages.
    using Rows = std::vector<float, kernels::LargeAllocator<float>>;

    std::vector<Rows> keys; // per layer
    std::vector<Rows> values;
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
        Rows& k = keys[size_t(layer)];
        Rows& v = values[size_t(layer)];
        grow(k, length + rows, kvDim);
        grow(v, length + rows, kvDim);
        return { k.data() + length * kvDim, v.data() + length * kvDim };
    }

    // Makes room for `positions` positions: past the current capacity, room for the
    // answer too, so that the decoding steps after a prompt do not copy the whole cache.
    static void grow(Rows& rows, int64_t positions, int64_t kvDim)
    {
        const size_t wanted = size_t(positions * kvDim);
        if (wanted > rows.capacity())
            rows.reserve(size_t((positions + kDecodeHeadroom) * kvDim));
        rows.resize(wanted);
    }

    static constexpr int64_t kDecodeHeadroom = 512;
};

} // namespace tavik::vlm

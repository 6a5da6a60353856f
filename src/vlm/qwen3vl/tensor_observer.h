#pragma once

// Lets tests see the intermediate tensors of a forward pass ("vision_block_3",
// "text_layer_0", ...) without the model keeping them.

#include <cstdint>
#include <functional>
#include <string>

namespace tavik::vlm {

using TensorObserver = std::function<void(const std::string& name, const float* data, int64_t rows, int64_t cols)>;

inline void observe(const TensorObserver* observer, const std::string& name, const float* data, int64_t rows,
                    int64_t cols)
{
    if (observer && *observer)
        (*observer)(name, data, rows, cols);
}

} // namespace tavik::vlm

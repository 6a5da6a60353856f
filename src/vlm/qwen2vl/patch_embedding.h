#pragma once

// The Conv3d patch embedding of the Qwen vision towers for still images. The convolution
// sees the same frame T times, so its kernel is summed over time once and applied to one
// frame as a matrix product with each patch row.

#include "vlm/qwen3vl/weight_reader.h"

#include <vector>

namespace tavik::vlm {

class PatchEmbedding {
public:
    PatchEmbedding() = default;
    // Reads `<prefix>.weight`, stored channels-last [out, T, kh, kw, C] (MLX) or
    // [out, C, T, kh, kw] (Hugging Face), and `<prefix>.bias` when there is one.
    PatchEmbedding(const Qwen3VLWeightReader& weights, const QString& prefix, int64_t hidden, int inChannels,
        int temporal, int patch);

    // [rows, hidden] from patch rows [rows, C * T * p * p] laid out (channel, time, row,
    // column); only the first frame of each row is read.
    std::vector<float> forward(const float* pixelRows, int64_t rows) const;

private:
    int64_t m_hidden = 0;
    int m_channels = 0;
    int m_temporal = 0;
    int m_patch = 0;
    std::vector<float> m_weight; // [hidden, C * p * p]
    std::vector<float> m_bias; // empty without one
};

} // namespace tavik::vlm

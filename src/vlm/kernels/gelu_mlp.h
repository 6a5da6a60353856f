#pragma once

// The GELU half of a vision transformer block with its pre-norm and residual, as the
// SigLIP and Qwen3-VL towers run it: hidden += fc2(gelu(fc1(layerNorm(hidden)))).

#include "vlm/kernels/linear.h"
#include "vlm/kernels/ops.h"

namespace tavik::vlm::kernels {

struct GeluMlp {
    const NormWeights& norm;
    const Linear& fc1;
    const Linear& fc2;
    bool tanhGelu = false; // the tanh approximation, else the exact GELU
};

// hidden [rows, fc2 out]; normed and out hold as many values, mid rows x fc1's outputs.
// out may be normed: the normed rows are done with once fc1 has read them.
void addGeluMlp(const GeluMlp& mlp, float* hidden, int64_t rows, float* normed, float* mid, float* out);

} // namespace tavik::vlm::kernels

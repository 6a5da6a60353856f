#pragma once

// Element-wise and per-row operations of the transformer layers, in float32.

#include "vlm/kernels/tensor_view.h"

#include <cstdint>
#include <vector>

namespace tavik::vlm::kernels {

// A norm's parameters widened once (weight and optional bias).
struct NormWeights {
    std::vector<float> weight;
    std::vector<float> bias;
    float eps = 1e-6f;
    static NormWeights from(const TensorView& weight, const TensorView* bias, float eps);
};

// x [rows, dim] -> out (may alias x).
void rmsNorm(const float* x, int64_t rows, int64_t dim, const NormWeights& w, float* out);
void layerNorm(const float* x, int64_t rows, int64_t dim, const NormWeights& w, float* out);

void geluTanh(float* x, int64_t n);
void geluExact(float* x, int64_t n);
// x * sigmoid(1.702 x), the "quick" GELU of the CLIP-style towers.
void quickGelu(float* x, int64_t n);
// gate[i] = silu(gate[i]) * up[i].
void siluMul(float* gate, const float* up, int64_t n);
// gate[i] = geluTanh(gate[i]) * up[i], each block multiplied while it is still in cache.
void geluTanhMul(float* gate, const float* up, int64_t n);
void addInPlace(float* x, const float* y, int64_t n);

// Rotary embedding with rotate_half pairing (i with i + hd/2) on x [rows, heads, hd] whose
// rows are `stride` floats apart; cos and sin are [rows, hd].
void applyRotary(float* x, int64_t rows, int heads, int hd, int64_t stride, const float* cos, const float* sin);

} // namespace tavik::vlm::kernels

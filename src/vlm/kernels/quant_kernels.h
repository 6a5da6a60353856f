#pragma once

// Row kernels for MLX affine-quantised matrices: each row holds `cols` values of `bits`
// bits packed least significant first into little-endian 32-bit words, and each group of
// `groupSize` values along the row has its own scale and bias (w = scale * q + bias).

#include "vlm/kernels/tensor_view.h"

#include <cstdint>

namespace tavik::vlm::kernels {

struct QuantMatrix {
    const uint8_t* packed = nullptr;
    TensorView scales; // [rows, cols / groupSize]
    TensorView biases;
    int bits = 8;
    int groupSize = 64;
    int64_t rows = 0;
    int64_t cols = 0;
    size_t rowBytes() const { return size_t(cols) * bits / 8; }
    int64_t groups() const { return cols / groupSize; }
};

// y[r - r0] = row r . x for r in [r0, r1); xGroupSums holds the sum of x over each group.
void quantMatVecPortable(const QuantMatrix& m, const float* x, const float* xGroupSums, int64_t r0, int64_t r1,
                         float* y);
void quantMatVecAvx2(const QuantMatrix& m, const float* x, const float* xGroupSums, int64_t r0, int64_t r1,
                     float* y);
// Whether the AVX2 kernel was built and this processor runs it (AVX2 and FMA).
bool avx2Available();

// Rows [r0, r1) as float32, row-major, `cols` values each.
void dequantRows(const QuantMatrix& m, int64_t r0, int64_t r1, float* out);

} // namespace tavik::vlm::kernels

#pragma once

// Row kernels for MLX affine-quantised matrices: each row holds `cols` values of `bits`
// bits packed least significant first into little-endian 32-bit words, and each group of
// `groupSize` values along the row has its own scale and bias (w = scale * q + bias).

#include "vlm/kernels/tensor_view.h"

#include <cstdint>
#include <vector>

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

// Input rows rounded to int8 per group of the matrix they multiply, in two levels: codes =
// round(x / scale) with scale = max |x| / 127 over the group, then the remainder rounded
// the same way (residual, residualScales), so x = scale codes + residualScale residual to
// about one part in 30,000 of the group's largest value: close to float results at twice
// the integer work, which is still a fraction of the float work. `sums` holds the sums of
// the rounded values, which the affine bias multiplies; the product is then exactly W
// times the rounded row, its error following the weights rather than the codes (which
// carry a large offset that the bias cancels). Rounded in one level only (`residual`
// empty), the codes keep about one part in 254 of the group's largest value at half the
// integer work.
struct Int8Rows {
    std::vector<int8_t> codes; // [rows, cols]
    std::vector<int8_t> residual;
    std::vector<float> scales; // [rows, cols / groupSize]
    std::vector<float> residualScales;
    std::vector<float> sums;
    int64_t rows = 0;
    int64_t cols = 0;
    int groupSize = 64;
};
void quantiseRows(const float* x, int64_t rows, int64_t cols, int groupSize, Int8Rows& out, bool twoLevels = true);

// y[r - r0] = row r . x for r in [r0, r1); xGroupSums holds the sum of x over each group.
void quantMatVecPortable(
    const QuantMatrix& m, const float* x, const float* xGroupSums, int64_t r0, int64_t r1, float* y);
void quantMatVecAvx2(const QuantMatrix& m, const float* x, const float* xGroupSums, int64_t r0, int64_t r1, float* y);
void quantMatVecAvx512(const QuantMatrix& m, const float* x, const float* xGroupSums, int64_t r0, int64_t r1, float* y);
// The same product with the input row 0 of `x` rounded to int8 (see Int8Rows): the
// portable reference and the vpdpbusd kernel, which multiplies the unsigned weight codes
// with the signed input codes and applies the scales once per group. Linear gives single
// rows one-level codes where the prompt pass takes 8-bit ones and two levels where it
// keeps 16-bit ones (see Linear::prepareRow).
void quantMatVecInt8Portable(const QuantMatrix& m, const Int8Rows& x, int64_t r0, int64_t r1, float* y);
void quantMatVecVnni(const QuantMatrix& m, const Int8Rows& x, int64_t r0, int64_t r1, float* y);
// The same on 256 bits (vpmaddubsw and vpmaddwd), for 8-bit weights in groups of a multiple
// of 32 and 4-bit ones in groups of a multiple of 64.
void quantMatVecInt8Avx2(const QuantMatrix& m, const Int8Rows& x, int64_t r0, int64_t r1, float* y);
// Row r of `out` (sized, with its residual empty for one level of codes) rounded from x on
// AVX-512: the same codes, scales and sums as the portable rounding. False (nothing
// written) where it does not apply (groups not a multiple of 16, or a build without AVX-512).
bool roundRowAvx512(const float* x, Int8Rows& out, int64_t r);
// The same on AVX2, for groups of a multiple of 8.
bool roundRowAvx2(const float* x, Int8Rows& out, int64_t r);
// Whether the active kernel level (see cpu_features.h) includes AVX2 and FMA.
bool avx2Available();
// Whether the int8 kernels apply to this matrix (4 or 8 bits, groups of a multiple of 32)
// on the active level.
bool vnniApplies(const QuantMatrix& m);
// Whether an integer row kernel takes this matrix on the active level: the VNNI one, or on
// AVX2 the 256-bit one (8-bit codes in groups of a multiple of 32, 4-bit ones of 64).
bool int8RowKernelApplies(const QuantMatrix& m);
// The integer row product on the best active kernel (see int8RowKernelApplies).
void quantMatVecInt8(const QuantMatrix& m, const Int8Rows& x, int64_t r0, int64_t r1, float* y);
// The float product on the best active kernel.
void quantMatVec(const QuantMatrix& m, const float* x, const float* xGroupSums, int64_t r0, int64_t r1, float* y);

// Rows [r0, r1) as float32, row-major, `cols` values each.
void dequantRows(const QuantMatrix& m, int64_t r0, int64_t r1, float* out);

} // namespace tavik::vlm::kernels

#pragma once

// The product of many input rows with an MLX affine-quantised matrix in integers (the
// prompt pass). Each input row is rounded per group of the matrix to signed codes (scale =
// max |x| / the largest code); per group, for input row r and output column c:
//   sum_k w[c,k] x[r,k] ~ xScale[r,g] * (scale[c,g] * sum_k q[c,k] code[r,k] + bias[c,g] * sum_k code[r,k])
// with the integer sums exact in 32 bits and the float factors applied once per group.
//
// On AVX-512 with VNNI the weight codes are used as they stand (unsigned bytes for
// vpdpbusd, words for vpdpwssd). On AVX2 the same sums come from 256-bit vectors: with
// AVX-VNNI the same two instructions; without it vpmaddubsw, whose pairs of products
// saturate at 16 bits, so 4-bit codes (at most 15 * 127 * 2 per pair) sum eight steps in
// 16 bits before vpmaddwd widens them, while 8-bit codes are offset to signed ones (q - 128,
// the 128 * scale folded into the bias) and multiplied as |q - 128| times the input code
// carrying the offset code's sign, at most 128 * 127 * 2 per pair; 16-bit inputs take
// vpmaddwd on the codes widened to words.
//
// The inputs are laid out for a register tile of 16 input rows per 512-bit vector (one row
// per 32-bit lane, four or two consecutive k of it; a 256-bit vector takes half of the
// rows) once per product, while the weights are read as they are mapped (8-bit codes) or
// rewritten per block of a task (4-bit codes widened to bytes, the offset codes and their
// sizes, and words for the 16-bit inputs): each lane multiplies the weight codes broadcast
// from one output column.

#include "vlm/kernels/quant_kernels.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tavik::vlm::kernels {

// Input rows ready for the integer product, in 8-bit codes (four k per lane) or 16-bit
// ones (two k per lane: half the rate on VNNI, but the rounding of each input is 256 times
// finer, below that of bf16).
struct Int8Inputs {
    // [rowBlocks][cols / 4][16 rows][4 codes] (8-bit) or [rowBlocks][cols / 2][16 rows][2
    // codes] (16-bit): block b holds rows 16 b .. 16 b + 15.
    std::vector<int8_t> codes;
    // [rowBlocks][groups][16]: the group's scale, and scale * (sum of its codes).
    std::vector<float> scales;
    std::vector<float> sums;
    int64_t rows = 0;
    int64_t rowBlocks = 0;
    int64_t cols = 0;
    int groupSize = 64;
    bool wide = false;
    int64_t groups() const { return cols / groupSize; }
    // The largest code: 127, or for words what keeps a group's 32-bit sum of products with
    // codes up to 255 from overflowing.
    float codeRange() const
    {
        return wide ? float(std::min<int64_t>(32767, 2147483647 / (255 * int64_t(groupSize)))) : 127.0f;
    }
};

// Whether the integer product runs for this matrix on the active level: 4- or 8-bit weight
// codes in groups of a multiple of 32, on the VNNI level or on AVX2. On AVX2 both input
// widths measured faster than the float product (OpenBLAS) on the prompt pass's shapes:
// 8-bit codes two to four times its rate with AVX-VNNI and about one and a half times
// without (whose vpmaddubsw, vpsignb and vpmaddwd share the two multiplying pipes), 16-bit
// ones about one and a half times.
bool int8ProductApplies(const QuantMatrix& m);

// Rounds x [rows, cols] (row stride cols) for a matrix of `groupSize` groups; rows past
// `rows` in the last block are zero. Runs on the pool. Needs the VNNI or the AVX2 level.
void quantiseInputs(const float* x, int64_t rows, int64_t cols, int groupSize, bool wide, Int8Inputs& out);

// y [rows, m.rows] = the inputs times m^T, plus bias (per output column, may be null).
// Runs on the pool. Needs int8ProductApplies(m).
void quantGemmInt8(const QuantMatrix& m, const Int8Inputs& x, const float* bias, float* y);

// One of several matrices multiplied with the same rounded inputs.
struct Int8Product {
    const QuantMatrix* matrix = nullptr;
    const float* bias = nullptr; // may be null
    float* y = nullptr; // [rows, matrix->rows]
};
// All of them in one loop of the pool, their tiles side by side: a narrow matrix (the keys
// and values of grouped attention) no longer leaves threads idle at the end of its own loop.
void quantGemmInt8(const std::vector<Int8Product>& products, const Int8Inputs& x);

// The pieces above, built for each level in its own file.
namespace int8gemm {

// Output columns and input row blocks per task, and k per block of a task.
constexpr int64_t kTaskCols = 64;
constexpr int64_t kTaskRowBlocks = 12;
constexpr int64_t kBlockK = 512;

void quantiseRowsAvx512(const float* x, int64_t r0, int64_t r1, Int8Inputs& out);
// Columns [c0, c0 + n) for row blocks [b0, b1) into y (row stride ldy).
void taskAvx512(const QuantMatrix& m, const Int8Inputs& x, int64_t c0, int64_t n, int64_t b0, int64_t b1,
    const float* bias, float* y, int64_t ldy);
// The same on AVX2, without and with AVX-VNNI.
void quantiseRowsAvx2(const float* x, int64_t r0, int64_t r1, Int8Inputs& out);
void taskAvx2(const QuantMatrix& m, const Int8Inputs& x, int64_t c0, int64_t n, int64_t b0, int64_t b1,
    const float* bias, float* y, int64_t ldy);
void taskAvxVnni(const QuantMatrix& m, const Int8Inputs& x, int64_t c0, int64_t n, int64_t b0, int64_t b1,
    const float* bias, float* y, int64_t ldy);

// The scales or biases of columns [c0, c0 + n) as floats, [n][groups].
void groupFloats(const TensorView& t, int64_t c0, int64_t n, int64_t groups, std::vector<float>& out);

} // namespace int8gemm

} // namespace tavik::vlm::kernels

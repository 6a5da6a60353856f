#pragma once

// The product of many input rows with an MLX affine-quantised matrix in int8 (the prompt
// pass): the input rows rounded to int8 per group (Int8Rows), the weight codes of a tile of
// output columns unpacked once into the layout vpdpbusd reads, products accumulated in
// 32-bit integers per group and scaled into floats once per group. The bias of each group
// multiplies the exact float sums of the input (a small float product first).

#include "vlm/kernels/quant_kernels.h"

#include <cstdint>
#include <vector>

namespace tavik::vlm::kernels {

// Output columns [c0, c0 + n) of the matrix's rows, unpacked: per block of 16 columns,
// in / 4 steps of 16 columns x 4 codes (zero beyond n), and the scales [block, group, 16].
struct PackedTile {
    std::vector<uint8_t> codes;
    std::vector<float> scales;
    std::vector<float> biases; // [n, groups], as read by the bias product
    int64_t c0 = 0;
    int64_t n = 0;
};
void packTile(const QuantMatrix& m, int64_t c0, int64_t n, PackedTile& out);

// y[r, c0 + j] (row stride ldy) = x row r . matrix row c0 + j for every input row, the
// columns of one packed tile. Needs the VNNI level.
void quantGemmTileVnni(const QuantMatrix& m, const Int8Rows& x, const PackedTile& tile, float* y, int64_t ldy);

} // namespace tavik::vlm::kernels

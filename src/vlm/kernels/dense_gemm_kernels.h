#pragma once

// The register-blocked inner loops of dense_gemm.cpp, built for AVX-512 and for AVX2 in
// their own files. A tile is one task's share: `rows` input rows times the packed panels of
// its columns.

#include <cstdint>

namespace tavik::vlm::kernels::gemm {

// Columns per panel (three vectors of 16) and input rows per micro-kernel.
constexpr int kPanel = 48;
constexpr int kRows = 8;
// k values per block: a block of the tile's panels stays in the second-level cache while
// every row of the task passes over it.
constexpr int64_t kBlock = 256;
// AVX2 has 16 vector registers of 8 floats: a micro-kernel of 6 rows x 16 columns keeps 12
// sums, the two weight vectors of one k and the broadcast input in them. It reads its
// inputs from their rows, which must not lie a multiple of 2 KB apart (avx2InputStride()).
// Its blocks of k are longer: the 6 input rows of 1024 k (24 KB) stay in the first-level
// cache while a panel's block (64 KB) streams from the second, and the output is read and
// written a quarter as often as with blocks of 256 (at k = 4096 and eight threads, 64-71 %
// of the FMA peak against 48-61 %; whole k, with the tile's weights then streaming from the
// shared cache for every six rows, fell to about 40 %).
constexpr int kPanelAvx2 = 16;
constexpr int kRowsAvx2 = 6;
constexpr int64_t kBlockAvx2 = 1024;
// The row stride at which AVX2's kernel reads inputs of k values: k itself, or one cache
// line more where rows k floats apart would share sets of the first-level cache.
constexpr int64_t avx2InputStride(int64_t k)
{
    return k % 512 == 0 ? k + 16 : k;
}

// Float panels: panel p holds k x kPanel (kPanelAvx2 on AVX2) floats, k-major, at b + p * k * kPanel; bf16
// panels: (k + 1) / 2 x kPanel pairs of bf16 (the even k in the low half), as 32-bit words.
struct Tile {
    const float* a = nullptr; // float inputs, row stride lda
    const uint32_t* aHigh = nullptr; // bf16 inputs as pairs, row stride lda (in pairs)
    const uint32_t* aLow = nullptr; // the low parts, or null
    int64_t lda = 0;
    int64_t rows = 0;
    int64_t k = 0;
    const void* b = nullptr;
    int64_t cols = 0; // columns of the tile that exist (the last panel may be partial)
    float* c = nullptr;
    int64_t ldc = 0;
    const float* bias = nullptr; // the tile's first column's bias, or null
};

void tileFloatAvx512(const Tile& t);
void tileFloatAvx2(const Tile& t);
void tileBf16Avx512(const Tile& t);
// x [rows, k] rounded to bf16 pairs (high) and, if low is not null, the remainders
// rounded again; a row of odd k ends in a zero. Row stride ld pairs.
void splitBf16Avx512(const float* x, int64_t rows, int64_t k, uint32_t* high, uint32_t* low, int64_t ld);

} // namespace tavik::vlm::kernels::gemm

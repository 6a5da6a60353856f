/*
 * Drives the integer prompt-pass product across the chosen instruction level. int8ProductApplies
 * decides whether a matrix qualifies. quantiseInputs rounds the input rows once into blocks of 16
 * rows, on the pool. quantGemmInt8 then splits the output columns of every product, and the row
 * blocks, into tasks for the kernel picked from activeIsa. groupFloats hands those kernels a
 * column range's group scales or biases as floats.
 */
#include "vlm/kernels/quant_gemm.h"

#include "vlm/kernels/cpu_features.h"
#include "vlm/kernels/thread_pool.h"

#include <algorithm>
#include <cstring>

namespace tavik::vlm::kernels {

namespace int8gemm {

// Columns c0 .. c0 + n are contiguous in a [rows][groups] tensor, so their n * groups values start
// at c0 * groups; with c0 = 64 and groups = 32 that is element 2048. BF16 and F32 take direct
// paths, and any other dtype goes element by element through floatAt.
void groupFloats(const TensorView& t, int64_t c0, int64_t n, int64_t groups, std::vector<float>& out)
{
    out.resize(size_t(n * groups));
    const int64_t first = c0 * groups;
    if (t.dtype == DType::BF16) {
        const uint16_t* src = static_cast<const uint16_t*>(t.data) + first;
        for (int64_t i = 0; i < n * groups; ++i)
            out[size_t(i)] = bf16ToFloat(src[i]);
    } else if (t.dtype == DType::F32) {
        std::memcpy(out.data(), static_cast<const float*>(t.data) + first, size_t(n * groups) * sizeof(float));
    } else {
        for (int64_t i = 0; i < n * groups; ++i)
            out[size_t(i)] = floatAt(t, first + i);
    }
}

} // namespace int8gemm

bool int8ProductApplies(const QuantMatrix& m)
{
    const Isa isa = activeIsa();
    // The level and the matrix must both qualify: 4- or 8-bit codes with groupSize 64 return true
    // on either level, while groupSize 48 or 6-bit codes return false.
    return (isa == Isa::Avx512Vnni || isa == Isa::Avx2) && (m.bits == 4 || m.bits == 8) && m.groupSize % 32 == 0;
}

void quantiseInputs(const float* x, int64_t rows, int64_t cols, int groupSize, bool wide, Int8Inputs& out)
{
    out.wide = wide;
    out.rows = rows;
    out.cols = cols;
    out.groupSize = groupSize;
    // Rows are padded up to whole blocks of 16, so 20 rows give 2 blocks and 32 rows of storage.
    out.rowBlocks = (rows + 15) / 16;
    // Wide codes take two bytes each, doubling the buffer; 2 blocks of 1024 columns, wide, need 2
    // * 16 * 1024 * 2 = 65536 bytes.
    out.codes.resize(size_t(out.rowBlocks * 16 * cols * (wide ? 2 : 1)));
    // One scale and one sum per group for every padded row, including the zero rows of the last
    // block.
    out.scales.resize(size_t(out.rowBlocks * out.groups() * 16));
    out.sums.resize(out.scales.size());
    // Whole blocks per task: the rows of a block share each line of codes.
    const auto quantise = activeIsa() == Isa::Avx512Vnni ? int8gemm::quantiseRowsAvx512 : int8gemm::quantiseRowsAvx2;
    auto some = [&](int64_t b0, int64_t b1) { quantise(x, b0 * 16, b1 * 16, out); };
    // Two blocks or fewer are rounded on the calling thread rather than handed to the pool.
    if (out.rowBlocks <= 2)
        some(0, out.rowBlocks);
    else
        ThreadPool::shared().parallelFor(out.rowBlocks, 1, some);
}

void quantGemmInt8(const QuantMatrix& m, const Int8Inputs& x, const float* bias, float* y)
{
    // The single-matrix call is the one-element case of the batched overload.
    quantGemmInt8({ Int8Product { &m, bias, y } }, x);
}

void quantGemmInt8(const std::vector<Int8Product>& products, const Int8Inputs& x)
{
    using namespace int8gemm;
    // The products' column tiles in order: product i owns tiles [firstTile[i], firstTile[i + 1]).
    std::vector<int64_t> firstTile { 0 };
    for (const Int8Product& p : products)
        firstTile.push_back(firstTile.back() + (p.matrix->rows + kTaskCols - 1) / kTaskCols);
    const int64_t colTiles = firstTile.back();
    // Row blocks go kTaskRowBlocks at a time, so 30 blocks with the value 12 make 3 chunks.
    const int64_t rowChunks = (x.rowBlocks + kTaskRowBlocks - 1) / kTaskRowBlocks;
    // The kernel is chosen once per call: the VNNI level first, then AVX-VNNI on AVX2, otherwise
    // plain AVX2.
    const auto task = activeIsa() == Isa::Avx512Vnni ? taskAvx512 : avxVnniAvailable() ? taskAvxVnni : taskAvx2;
    // Neighbouring tasks share their input rows (which then stay in the shared cache) and
    // read different weights.
    ThreadPool::shared().parallelFor(colTiles * rowChunks, 1, [&](int64_t t0, int64_t t1) {
        for (int64_t t = t0; t < t1; ++t) {
            // The column tile varies fastest in the task index; with 80 tiles, t = 85 is tile 5 of
            // row chunk 1.
            const int64_t tile = t % colTiles;
            // upper_bound minus one gives the last start not above the tile, which is the owning
            // product; tile 70 with {0, 64, 80} maps to product 1.
            const size_t i = size_t(std::upper_bound(firstTile.begin(), firstTile.end(), tile) - firstTile.begin() - 1);
            const QuantMatrix& m = *products[i].matrix;
            // For tile 70 that is (70 - 64) * 64 = 384; a product's last tile can be narrower, and
            // the std::min below trims n to what remains.
            const int64_t c0 = (tile - firstTile[i]) * kTaskCols;
            const int64_t b0 = (t / colTiles) * kTaskRowBlocks;
            // m.rows is passed as the row stride, so each product fills its own [rows, m.rows]
            // output.
            task(m, x, c0, std::min(kTaskCols, m.rows - c0), b0, std::min(b0 + kTaskRowBlocks, x.rowBlocks),
                products[i].bias, products[i].y, m.rows);
        }
    });
}

} // namespace tavik::vlm::kernels

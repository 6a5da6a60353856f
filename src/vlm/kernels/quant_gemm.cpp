#include "vlm/kernels/quant_gemm.h"

#include "vlm/kernels/thread_pool.h"

#include <algorithm>

namespace tavik::vlm::kernels {

void quantiseInputs(const float* x, int64_t rows, int64_t cols, int groupSize, bool wide, Int8Inputs& out)
{
    out.wide = wide;
    out.rows = rows;
    out.cols = cols;
    out.groupSize = groupSize;
    out.rowBlocks = (rows + 15) / 16;
    out.codes.resize(size_t(out.rowBlocks * 16 * cols * (wide ? 2 : 1)));
    out.scales.resize(size_t(out.rowBlocks * out.groups() * 16));
    out.sums.resize(out.scales.size());
    // Whole blocks per task: the rows of a block share each line of codes.
    auto some = [&](int64_t b0, int64_t b1) { int8gemm::quantiseRowsAvx512(x, b0 * 16, b1 * 16, out); };
    if (out.rowBlocks <= 2)
        some(0, out.rowBlocks);
    else
        ThreadPool::shared().parallelFor(out.rowBlocks, 1, some);
}

void quantGemmInt8(const QuantMatrix& m, const Int8Inputs& x, const float* bias, float* y)
{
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
    const int64_t rowChunks = (x.rowBlocks + kTaskRowBlocks - 1) / kTaskRowBlocks;
    // Neighbouring tasks share their input rows (which then stay in the shared cache) and
    // read different weights.
    ThreadPool::shared().parallelFor(colTiles * rowChunks, 1, [&](int64_t t0, int64_t t1) {
        for (int64_t t = t0; t < t1; ++t) {
            const int64_t tile = t % colTiles;
            const size_t i = size_t(std::upper_bound(firstTile.begin(), firstTile.end(), tile) - firstTile.begin() - 1);
            const QuantMatrix& m = *products[i].matrix;
            const int64_t c0 = (tile - firstTile[i]) * kTaskCols;
            const int64_t b0 = (t / colTiles) * kTaskRowBlocks;
            taskAvx512(m, x, c0, std::min(kTaskCols, m.rows - c0), b0, std::min(b0 + kTaskRowBlocks, x.rowBlocks),
                products[i].bias, products[i].y, m.rows);
        }
    });
}

} // namespace tavik::vlm::kernels

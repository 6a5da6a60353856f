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
    using namespace int8gemm;
    const int64_t colTiles = (m.rows + kTaskCols - 1) / kTaskCols;
    const int64_t rowChunks = (x.rowBlocks + kTaskRowBlocks - 1) / kTaskRowBlocks;
    // Neighbouring tasks share their input rows (which then stay in the shared cache) and
    // read different weights.
    ThreadPool::shared().parallelFor(colTiles * rowChunks, 1, [&](int64_t t0, int64_t t1) {
        for (int64_t t = t0; t < t1; ++t) {
            const int64_t c0 = (t % colTiles) * kTaskCols;
            const int64_t b0 = (t / colTiles) * kTaskRowBlocks;
            taskAvx512(m, x, c0, std::min(kTaskCols, m.rows - c0), b0, std::min(b0 + kTaskRowBlocks, x.rowBlocks), bias,
                y, m.rows);
        }
    });
}

} // namespace tavik::vlm::kernels

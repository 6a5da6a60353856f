#include "vlm/kernels/dense_gemm.h"

#include "vlm/kernels/cpu_features.h"
#include "vlm/kernels/dense_gemm_kernels.h"
#include "vlm/kernels/scratch_buffer.h"
#include "vlm/kernels/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

namespace tavik::vlm::kernels {

namespace {

// The packing and micro-kernel of the active level: AVX-512's panels of 48 columns under
// 8 rows, or AVX2's of 16 under 6. Tiles of up to 192 columns on both, so that a block of
// input rows is read once per 192 columns from the last-level cache.
struct Level {
    int panel = gemm::kPanel;
    int rows = gemm::kRows;
    bool avx512 = true;
};

Level level()
{
    if (int(activeIsa()) >= int(Isa::Avx512))
        return {};
    return { gemm::kPanelAvx2, gemm::kRowsAvx2, false };
}

// How one product is cut into tasks: tiles of output columns, and only when those are too
// few for every thread, bands of input rows too (each band packs its tile again).
struct Plan {
    int64_t tileCols = 0;
    int64_t columnTiles = 0;
    int64_t bandRows = 0;
    int64_t bands = 0;
};

Plan plan(int64_t m, int64_t n, int64_t k, int64_t bytesPerValue, const Level& l)
{
    const int64_t kPanel = l.panel, kRows = l.rows;
    const int64_t maxPanels = 192 / kPanel;
    const int64_t threads = ThreadPool::shared().size();
    const int64_t panels = (n + kPanel - 1) / kPanel;
    // A tile's packed panels stay within a share of the last-level cache; several panels
    // per tile let a block of input rows be reused from the first-level cache. AVX2's tiles
    // are the widest allowed whatever k is, of about equal width: its kernel keeps only one
    // block of k of a tile in cache, and bands of rows give the threads their tasks (each
    // band packs its tile again, which costs less than reading every input row once more
    // for each narrower tile).
    int64_t perTile = maxPanels;
    if (l.avx512) {
        const int64_t panelBytes = k * kPanel * bytesPerValue;
        perTile = std::clamp<int64_t>((int64_t(3) << 19) / std::max<int64_t>(panelBytes, 1), 1, maxPanels);
        perTile = std::min(perTile, std::max<int64_t>(1, panels / (threads * 2)));
    } else {
        const int64_t tiles = (panels + maxPanels - 1) / maxPanels;
        perTile = (panels + tiles - 1) / tiles;
    }
    Plan p;
    p.tileCols = perTile * kPanel;
    p.columnTiles = (n + p.tileCols - 1) / p.tileCols;
    const int64_t wanted = threads * 3;
    int64_t bands = p.columnTiles >= wanted ? 1 : (wanted + p.columnTiles - 1) / p.columnTiles;
    bands = std::clamp<int64_t>(bands, 1, std::max<int64_t>(1, m / 64));
    p.bandRows = ((m + bands - 1) / bands + kRows - 1) / kRows * kRows;
    p.bands = (m + p.bandRows - 1) / p.bandRows;
    return p;
}

// Rows [c0, c0 + cols) of W into float panels (zero columns past the end). A panel's rows
// are widened together into `rows` (kPanel x k floats), then written k-major a block of k
// at a time: the block's part of the panel stays in the first-level cache while its
// columns are filled in.
void packFloat(const GemmWeights& w, int64_t c0, int64_t cols, int kPanel, float* out, float* rows)
{
    constexpr int64_t kBlock = 64;
    const int64_t k = w.k;
    const int64_t panels = (cols + kPanel - 1) / kPanel;
    for (int64_t p = 0; p < panels; ++p) {
        float* dst = out + p * k * kPanel;
        const int64_t have = std::min<int64_t>(kPanel, cols - p * kPanel);
        w.rows(c0 + p * kPanel, c0 + p * kPanel + have, rows);
        for (int64_t k0 = 0; k0 < k; k0 += kBlock) {
            const int64_t k1 = std::min(k, k0 + kBlock);
            for (int64_t j = 0; j < kPanel; ++j) {
                if (j < have) {
                    const float* src = rows + j * k;
                    for (int64_t kk = k0; kk < k1; ++kk)
                        dst[kk * kPanel + j] = src[kk];
                } else {
                    for (int64_t kk = k0; kk < k1; ++kk)
                        dst[kk * kPanel + j] = 0.0f;
                }
            }
        }
    }
}

// The same from bf16 weights into pairs of k per column.
void packBf16(const GemmWeights& w, int64_t c0, int64_t cols, uint32_t* out)
{
    constexpr int kPanel = gemm::kPanel;
    const int64_t k = w.k;
    const int64_t pairs = (k + 1) / 2;
    const int64_t panels = (cols + kPanel - 1) / kPanel;
    for (int64_t p = 0; p < panels; ++p) {
        uint32_t* dst = out + p * pairs * kPanel;
        for (int j = 0; j < kPanel; ++j) {
            const int64_t col = p * kPanel + j;
            if (col >= cols) {
                for (int64_t q = 0; q < pairs; ++q)
                    dst[q * kPanel + j] = 0;
                continue;
            }
            const uint16_t* src = w.bf16 + (c0 + col) * k;
            for (int64_t q = 0; q < k / 2; ++q)
                dst[q * kPanel + j] = uint32_t(src[2 * q]) | uint32_t(src[2 * q + 1]) << 16;
            if (k % 2)
                dst[(pairs - 1) * kPanel + j] = src[k - 1];
        }
    }
}

} // namespace

bool denseGemmAvailable()
{
    return int(activeIsa()) >= int(Isa::Avx2);
}

bool denseGemmBf16Available()
{
    return denseGemmAvailable() && bf16Available();
}

void denseGemm(const float* x, int64_t m, const GemmWeights& w, const float* bias, float* y, GemmArithmetic arithmetic)
{
    if (!denseGemmAvailable())
        throw std::logic_error("the dense product needs AVX2");
    const bool bf16 = arithmetic != GemmArithmetic::Float;
    if (bf16 && (!denseGemmBf16Available() || !w.bf16))
        throw std::logic_error("the bf16 product needs AVX512-BF16 and bf16 weights");
    if (m <= 0 || w.n <= 0)
        return;
    const int64_t k = w.k;
    const int64_t pairs = (k + 1) / 2;
    auto& pool = ThreadPool::shared();

    // The inputs as bf16 pairs, once for every task (kept by the calling thread; the
    // workers read them through the references).
    thread_local std::vector<uint32_t> callerHigh, callerLow;
    std::vector<uint32_t>& high = callerHigh;
    std::vector<uint32_t>& low = callerLow;
    const bool split = arithmetic == GemmArithmetic::Bf16Split;
    if (bf16) {
        const size_t need = size_t(m * pairs);
        if (high.size() < need)
            high.resize(need);
        if (split && low.size() < need)
            low.resize(need);
        pool.parallelFor(m, std::max<int64_t>(1, 16384 / std::max<int64_t>(k, 1)), [&](int64_t r0, int64_t r1) {
            gemm::splitBf16Avx512(
                x + r0 * k, r1 - r0, k, high.data() + r0 * pairs, split ? low.data() + r0 * pairs : nullptr, pairs);
        });
    }

    const Level l = level();
    const int kPanel = l.panel;
    // AVX2's kernel reads its inputs straight from their rows: rows a multiple of 2 KB
    // apart are copied once to rows a cache line further apart (a copy per product, where
    // packing them per tile cost a sixth of the product's time).
    const float* inputs = x;
    int64_t inputStride = k;
    thread_local ScratchBuffer callerPadded;
    if (!bf16 && !l.avx512 && gemm::avx2InputStride(k) != k) {
        inputStride = gemm::avx2InputStride(k);
        float* padded = callerPadded.get(size_t(m * inputStride));
        pool.parallelFor(m, 16, [&](int64_t r0, int64_t r1) {
            for (int64_t r = r0; r < r1; ++r)
                std::copy_n(x + r * k, k, padded + r * inputStride);
        });
        inputs = padded;
    }
    const Plan p = plan(m, w.n, k, bf16 ? 2 : 4, l);
    static std::atomic<uint64_t> calls { 0 };
    const uint64_t call = ++calls;
    pool.parallelFor(p.columnTiles * p.bands, 1, [&](int64_t t0, int64_t t1) {
        // A thread keeps its packed tile across the bands it runs of the same columns.
        thread_local ScratchBuffer floats, row;
        thread_local std::vector<uint32_t> pairsBuffer;
        thread_local uint64_t packedCall = 0;
        thread_local int64_t packedTile = -1;
        for (int64_t t = t0; t < t1; ++t) {
            const int64_t tile = t / p.bands;
            const int64_t band = t % p.bands;
            const int64_t c0 = tile * p.tileCols;
            const int64_t cols = std::min(p.tileCols, w.n - c0);
            const int64_t panels = (cols + kPanel - 1) / kPanel;
            const bool fresh = packedCall != call || packedTile != tile;
            gemm::Tile g;
            if (bf16) {
                const size_t need = size_t(panels * pairs * kPanel);
                if (pairsBuffer.size() < need)
                    pairsBuffer.resize(need);
                if (fresh)
                    packBf16(w, c0, cols, pairsBuffer.data());
                g.b = pairsBuffer.data();
            } else {
                float* packed = floats.get(size_t(panels * k * kPanel));
                if (fresh)
                    packFloat(w, c0, cols, kPanel, packed, row.get(size_t(k * kPanel)));
                g.b = packed;
            }
            packedCall = call;
            packedTile = tile;
            const int64_t r0 = band * p.bandRows;
            g.rows = std::min(p.bandRows, m - r0);
            g.k = k;
            g.cols = cols;
            g.c = y + r0 * w.n + c0;
            g.ldc = w.n;
            g.bias = bias ? bias + c0 : nullptr;
            if (bf16) {
                g.aHigh = high.data() + r0 * pairs;
                g.aLow = split ? low.data() + r0 * pairs : nullptr;
                g.lda = pairs;
                gemm::tileBf16Avx512(g);
            } else {
                g.a = inputs + r0 * inputStride;
                g.lda = inputStride;
                if (l.avx512)
                    gemm::tileFloatAvx512(g);
                else
                    gemm::tileFloatAvx2(g);
            }
        }
    });
}

} // namespace tavik::vlm::kernels

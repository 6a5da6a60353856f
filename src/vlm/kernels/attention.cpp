#include "vlm/kernels/attention.h"

#include "vlm/kernels/cpu_features.h"
#include "vlm/kernels/decode_attention.h"
#include "vlm/kernels/dense_gemm.h"
#include "vlm/kernels/dense_gemm_kernels.h"
#include "vlm/kernels/scratch_buffer.h"
#include "vlm/kernels/thread_pool.h"
#include "vlm/kernels/vector_math.h"

#include <algorithm>
#include <atomic>
#include <cblas.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace tavik::vlm::kernels {

namespace {

using gemm::kPanel;

// `count` rows of `width` floats (row stride `stride`) as the columns of float panels:
// keys become the columns of the score product (k = head size).
void packRowsAsColumns(const float* src, int64_t stride, int64_t count, int64_t width, float* out)
{
    const int64_t panels = (count + kPanel - 1) / kPanel;
    for (int64_t p = 0; p < panels; ++p) {
        float* dst = out + p * width * kPanel;
        for (int j = 0; j < kPanel; ++j) {
            const int64_t row = p * kPanel + j;
            for (int64_t e = 0; e < width; ++e)
                dst[e * kPanel + j] = row < count ? src[row * stride + e] : 0.0f;
        }
    }
}

// The same rows as the reduction of a product whose columns are their `width` values:
// values become the weights of the weighted sum (k = visible keys). Each panel is a plain
// copy of 48 values per row.
void packRowsAsReduction(const float* src, int64_t stride, int64_t count, int64_t width, float* out)
{
    const int64_t panels = (width + kPanel - 1) / kPanel;
    for (int64_t p = 0; p < panels; ++p) {
        float* dst = out + p * count * kPanel;
        const int64_t c0 = p * kPanel;
        const int64_t n = std::min<int64_t>(kPanel, width - c0);
        for (int64_t r = 0; r < count; ++r) {
            std::copy_n(src + r * stride + c0, n, dst + r * kPanel);
            std::fill(dst + r * kPanel + n, dst + (r + 1) * kPanel, 0.0f);
        }
    }
}

// Two floats as a pair of bf16 (rounded to nearest even), the first in the low half.
uint32_t bf16Pair(float low, float high)
{
    auto bits = [](float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return (b + 0x7fff + ((b >> 16) & 1)) >> 16;
    };
    return bits(low) | (bits(high) << 16);
}

// packRowsAsColumns in bf16 pairs of consecutive values of a row.
void packRowsAsColumnsBf16(const float* src, int64_t stride, int64_t count, int64_t width, uint32_t* out)
{
    const int64_t panels = (count + kPanel - 1) / kPanel;
    const int64_t pairs = (width + 1) / 2;
    for (int64_t p = 0; p < panels; ++p) {
        uint32_t* dst = out + p * pairs * kPanel;
        for (int j = 0; j < kPanel; ++j) {
            const int64_t row = p * kPanel + j;
            const float* r = src + row * stride;
            for (int64_t q = 0; q < pairs; ++q) {
                const int64_t e = 2 * q;
                dst[q * kPanel + j] = row < count ? bf16Pair(r[e], e + 1 < width ? r[e + 1] : 0.0f) : 0u;
            }
        }
    }
}

// packRowsAsReduction in bf16 pairs of consecutive rows.
void packRowsAsReductionBf16(const float* src, int64_t stride, int64_t count, int64_t width, uint32_t* out)
{
    const int64_t panels = (width + kPanel - 1) / kPanel;
    const int64_t pairs = (count + 1) / 2;
    for (int64_t p = 0; p < panels; ++p) {
        uint32_t* dst = out + p * pairs * kPanel;
        const int64_t c0 = p * kPanel;
        const int64_t n = std::min<int64_t>(kPanel, width - c0);
        for (int64_t q = 0; q < pairs; ++q) {
            const float* a = src + 2 * q * stride + c0;
            const float* b = 2 * q + 1 < count ? a + stride : nullptr;
            for (int64_t c = 0; c < kPanel; ++c)
                dst[q * kPanel + c] = c < n ? bf16Pair(a[c], b ? b[c] : 0.0f) : 0u;
        }
    }
}

// The two products of a block of queries on the packed kernel. A thread keeps the
// packed keys and values of the head it ran last, so a head's blocks pack them once per
// thread rather than once per block (a causal block sees a prefix of the keys, so its
// values are packed afresh when the prefix differs).
struct PackedHead {
    ScratchBuffer keys, values;
    std::vector<uint32_t> keyPairs, valuePairs; // the bf16 panels
    uint64_t call = 0;
    int64_t head = -1;
    int64_t keyCount = 0;
    int64_t valueCount = 0;
};

PackedHead& packedHead(uint64_t call, int64_t kvHead)
{
    thread_local PackedHead packed;
    if (packed.call != call || packed.head != kvHead) {
        packed.call = call;
        packed.head = kvHead;
        packed.keyCount = 0;
        packed.valueCount = 0;
    }
    return packed;
}

// scores [rows, visible] = q k^T for one block of queries.
void packedScores(PackedHead& packed, const float* qp, const float* kp, const AttentionShape& s, int64_t rows,
    int64_t visible, float* scores)
{
    const int64_t hd = s.headDim;
    if (packed.keyCount < visible) {
        // All the keys at once: a block that sees fewer reads a prefix of the same panels.
        const int64_t all = s.keys;
        packRowsAsColumns(kp, s.kvStride, all, hd, packed.keys.get(size_t((all + kPanel - 1) / kPanel * kPanel * hd)));
        packed.keyCount = all;
    }
    gemm::Tile g;
    g.a = qp;
    g.lda = s.qStride;
    g.rows = rows;
    g.k = hd;
    g.b = packed.keys.get(0);
    g.cols = visible;
    g.c = scores;
    g.ldc = visible;
    gemm::tileFloatAvx512(g);
}

// out [rows, hd] = scores v, the scores already normalised.
void packedWeightedSum(PackedHead& packed, const float* scores, const float* vp, const AttentionShape& s, int64_t rows,
    int64_t visible, float* out)
{
    const int64_t hd = s.headDim;
    if (packed.valueCount != visible) {
        const int64_t panels = (hd + kPanel - 1) / kPanel;
        packRowsAsReduction(vp, s.kvStride, visible, hd, packed.values.get(size_t(panels * kPanel * visible)));
        packed.valueCount = visible;
    }
    gemm::Tile g;
    g.a = scores;
    g.lda = visible;
    g.rows = rows;
    g.k = visible;
    g.b = packed.values.get(0);
    g.cols = hd;
    g.c = out;
    g.ldc = s.outStride;
    gemm::tileFloatAvx512(g);
}

// c [rows, cols] = a [rows, k] (bf16 pairs, row stride lda) times the packed panels b.
void bf16Tile(
    const uint32_t* a, int64_t lda, int64_t rows, int64_t k, const void* b, int64_t cols, float* c, int64_t ldc)
{
    gemm::Tile t;
    t.aHigh = a;
    t.lda = lda;
    t.rows = rows;
    t.k = k;
    t.b = b;
    t.cols = cols;
    t.c = c;
    t.ldc = ldc;
    gemm::tileBf16Avx512(t);
}

// Both products with their inputs rounded to bf16 (vdpbf16ps): the queries and keys, then
// the normalised scores and the values.
void packedBf16Products(PackedHead& packed, const float* qp, const float* kp, const float* vp, const AttentionShape& s,
    int64_t rows, int64_t visible, float scale, float* scores, float* out, const std::function<void(float)>& normalise)
{
    const int64_t hd = s.headDim;
    const int64_t hdPairs = (hd + 1) / 2;
    const int64_t visiblePairs = (visible + 1) / 2;
    thread_local std::vector<uint32_t> a;
    if (packed.keyCount < visible) {
        const int64_t all = s.keys;
        packed.keyPairs.resize(size_t((all + kPanel - 1) / kPanel * kPanel * hdPairs));
        packRowsAsColumnsBf16(kp, s.kvStride, all, hd, packed.keyPairs.data());
        packed.keyCount = all;
    }
    a.resize(size_t(rows * std::max(hdPairs, visiblePairs)));
    for (int64_t r = 0; r < rows; ++r)
        gemm::splitBf16Avx512(qp + r * s.qStride, 1, hd, a.data() + r * hdPairs, nullptr, hdPairs);
    bf16Tile(a.data(), hdPairs, rows, hd, packed.keyPairs.data(), visible, scores, visible);
    normalise(scale);
    if (packed.valueCount != visible) {
        const int64_t panels = (hd + kPanel - 1) / kPanel;
        packed.valuePairs.resize(size_t(panels * kPanel * visiblePairs));
        packRowsAsReductionBf16(vp, s.kvStride, visible, hd, packed.valuePairs.data());
        packed.valueCount = visible;
    }
    gemm::splitBf16Avx512(scores, rows, visible, a.data(), nullptr, visiblePairs);
    bf16Tile(a.data(), visiblePairs, rows, visible, packed.valuePairs.data(), hd, out, s.outStride);
}

} // namespace

void attention(const float* q, const float* k, const float* v, const AttentionShape& s, float* out)
{
    if (prefersDecodeAttention(s)) {
        decodeAttention(q, k, v, s, out);
        return;
    }
    tiledAttention(q, k, v, s, out);
}

void tiledAttention(const float* q, const float* k, const float* v, const AttentionShape& s, float* out)
{
    // Queries per task: bigger blocks reuse each packed key block more, smaller ones keep
    // a task's scores in the core's cache (2 MB at most, however long the sequence).
    const int64_t block = std::clamp<int64_t>((int64_t(1) << 19) / std::max<int64_t>(1, s.keys), 16, 128);
    const int64_t blocks = (s.queries + block - 1) / block;
    const int64_t tasks = blocks * s.heads;
    const int group = s.heads / s.kvHeads;
    const float scale = 1.0f / std::sqrt(float(s.headDim));
    const int64_t offset = s.keys - s.queries;
    const bool packed = denseGemmAvailable();
    const bool bf16 = s.bf16Inputs && bf16Activations() && denseGemmBf16Available();
    static std::atomic<uint64_t> calls { 0 };
    const uint64_t call = ++calls;
    ThreadPool::shared().parallelFor(tasks, 1, [&](int64_t t0, int64_t t1) {
        thread_local ScratchBuffer scoreBuffer;
        for (int64_t t = t0; t < t1; ++t) {
            // Head-major, so the threads work through one head's blocks together.
            const int h = int(t / blocks);
            const int64_t q0 = (t % blocks) * block;
            const int64_t rows = std::min(block, s.queries - q0);
            const int64_t visible = s.causal ? std::min(s.keys, offset + q0 + rows) : s.keys;
            const float* qp = q + q0 * s.qStride + int64_t(h) * s.headDim;
            const float* kp = k + int64_t(h / group) * s.headDim;
            const float* vp = v + int64_t(h / group) * s.headDim;
            float* op = out + q0 * s.outStride + int64_t(h) * s.headDim;
            float* scores = scoreBuffer.get(size_t(rows * visible));
            // The scale goes on before the softmax on the packed path (BLAS folds it in).
            auto normalise = [&](float factor) {
                for (int64_t r = 0; r < rows; ++r) {
                    float* row = scores + r * visible;
                    const int64_t seen = s.causal ? std::min(visible, offset + q0 + r + 1) : visible;
                    if (factor != 1.0f)
                        for (int64_t j = 0; j < seen; ++j)
                            row[j] *= factor;
                    softmaxInPlace(row, seen);
                    for (int64_t j = seen; j < visible; ++j)
                        row[j] = 0.0f;
                }
            };
            if (bf16) {
                packedBf16Products(
                    packedHead(call, h / group), qp, kp, vp, s, rows, visible, scale, scores, op, normalise);
                continue;
            }
            if (packed) {
                PackedHead& head = packedHead(call, h / group);
                packedScores(head, qp, kp, s, rows, visible, scores);
                normalise(scale);
                packedWeightedSum(head, scores, vp, s, rows, visible, op);
                continue;
            }
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(visible), s.headDim, scale, qp,
                int(s.qStride), kp, int(s.kvStride), 0.0f, scores, int(visible));
            normalise(1.0f);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(rows), s.headDim, int(visible), 1.0f, scores,
                int(visible), vp, int(s.kvStride), 0.0f, op, int(s.outStride));
        }
    });
}

} // namespace tavik::vlm::kernels

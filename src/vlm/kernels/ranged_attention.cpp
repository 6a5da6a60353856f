/*
 * Computes attention one (query block, head) task at a time on the shared pool. One GEMM scores
 * the block's queries against the union of their key ranges. Each row is then masked to its own
 * range, optionally soft-capped, and softmaxed, and a second GEMM weights the values into that
 * head's slice of the output.
 */
#include "vlm/kernels/ranged_attention.h"

#include "vlm/kernels/thread_pool.h"
#include "vlm/kernels/vector_math.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <vector>

namespace tavik::vlm::kernels {

void rangedAttention(const float* q, const float* k, const float* v, const AttentionShape& s, float scale,
    const int64_t* keyBegin, const int64_t* keyEnd, float* out, float softcap)
{
    // Rows per block shrink as keys grow, so a tile holds about 2^19 scores: 8192 keys give 64
    // rows, and the clamp keeps the block within 16..128 rows.
    const int64_t block = std::clamp<int64_t>((int64_t(1) << 19) / std::max<int64_t>(1, s.keys), 16, 128);
    const int64_t blocks = (s.queries + block - 1) / block;
    const int64_t tasks = blocks * s.heads;
    // Query head h reads kv head h / group: with 8 heads and 2 kv heads, heads 4 to 7 share kv
    // head 1.
    const int group = s.heads / s.kvHeads;
    ThreadPool::shared().parallelFor(tasks, 1, [&](int64_t t0, int64_t t1) {
        std::vector<float> scores;
        for (int64_t t = t0; t < t1; ++t) {
            const int h = int(t % s.heads);
            const int64_t q0 = (t / s.heads) * block;
            const int64_t rows = std::min(block, s.queries - q0);
            const int64_t lo = *std::min_element(keyBegin + q0, keyBegin + q0 + rows);
            const int64_t hi = *std::max_element(keyEnd + q0, keyEnd + q0 + rows);
            const int64_t width = hi - lo;
            const float* qp = q + q0 * s.qStride + int64_t(h) * s.headDim;
            const float* kp = k + lo * s.kvStride + int64_t(h / group) * s.headDim;
            const float* vp = v + lo * s.kvStride + int64_t(h / group) * s.headDim;
            scores.resize(size_t(rows * width));
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(width), s.headDim, scale, qp,
                int(s.qStride), kp, int(s.kvStride), 0.0f, scores.data(), int(width));
            for (int64_t r = 0; r < rows; ++r) {
                float* row = scores.data() + r * width;
                const int64_t b = keyBegin[q0 + r] - lo, e = keyEnd[q0 + r] - lo;
                // Weights outside [b, e) are zeroed so that the second product ignores the keys
                // this row may not see.
                std::fill(row, row + b, 0.0f);
                if (softcap > 0)
                    for (int64_t j = b; j < e; ++j)
                        row[j] = std::tanh(row[j] / softcap) * softcap;
                softmaxInPlace(row + b, e - b);
                std::fill(row + e, row + width, 0.0f);
            }
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(rows), s.headDim, int(width), 1.0f,
                scores.data(), int(width), vp, int(s.kvStride), 0.0f, out + q0 * s.outStride + int64_t(h) * s.headDim,
                int(s.outStride));
        }
    });
}

} // namespace tavik::vlm::kernels

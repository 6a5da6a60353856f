#include "vlm/kernels/attention.h"

#include "vlm/kernels/decode_attention.h"
#include "vlm/kernels/thread_pool.h"
#include "vlm/kernels/vector_math.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <vector>

namespace tavik::vlm::kernels {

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
    // Queries per task: bigger blocks let BLAS reuse each packed key block, smaller ones
    // keep a task's scores in the core's cache (2 MB at most, however long the sequence).
    const int64_t block = std::clamp<int64_t>((int64_t(1) << 19) / std::max<int64_t>(1, s.keys), 16, 128);
    const int64_t blocks = (s.queries + block - 1) / block;
    const int64_t tasks = blocks * s.heads;
    const int group = s.heads / s.kvHeads;
    const float scale = 1.0f / std::sqrt(float(s.headDim));
    const int64_t offset = s.keys - s.queries;
    ThreadPool::shared().parallelFor(tasks, 1, [&](int64_t t0, int64_t t1) {
        std::vector<float> scores;
        for (int64_t t = t0; t < t1; ++t) {
            const int h = int(t % s.heads);
            const int64_t q0 = (t / s.heads) * block;
            const int64_t rows = std::min(block, s.queries - q0);
            const int64_t visible = s.causal ? std::min(s.keys, offset + q0 + rows) : s.keys;
            const float* qp = q + q0 * s.qStride + int64_t(h) * s.headDim;
            const float* kp = k + int64_t(h / group) * s.headDim;
            const float* vp = v + int64_t(h / group) * s.headDim;
            scores.resize(size_t(rows * visible));
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(visible), s.headDim, scale, qp,
                int(s.qStride), kp, int(s.kvStride), 0.0f, scores.data(), int(visible));
            for (int64_t r = 0; r < rows; ++r) {
                float* row = scores.data() + r * visible;
                const int64_t seen = s.causal ? std::min(visible, offset + q0 + r + 1) : visible;
                softmaxInPlace(row, seen);
                for (int64_t j = seen; j < visible; ++j)
                    row[j] = 0.0f;
            }
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(rows), s.headDim, int(visible), 1.0f,
                scores.data(), int(visible), vp, int(s.kvStride), 0.0f, out + q0 * s.outStride + int64_t(h) * s.headDim,
                int(s.outStride));
        }
    });
}

} // namespace tavik::vlm::kernels

/*
 * Sends attention to a kernel chosen by its shape and the processor level. A decoding-sized query
 * count goes to the decode kernel; otherwise the AVX-512 or AVX2 flash kernels are used when the
 * head size fits, and BLAS below them. The BLAS path splits the queries into blocks, with one task
 * per head and block. Each task computes that block's scaled scores with one GEMM, applies a
 * masked softmax in place, and multiplies by the values with a second GEMM straight into the
 * output.
 */
#include "vlm/kernels/attention.h"

#include "vlm/kernels/cpu_features.h"
#include "vlm/kernels/decode_attention.h"
#include "vlm/kernels/dense_gemm.h"
#include "vlm/kernels/flash_attention.h"
#include "vlm/kernels/scratch_buffer.h"
#include "vlm/kernels/thread_pool.h"
#include "vlm/kernels/vector_math.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>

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
    if (int(activeIsa()) >= int(Isa::Avx512) && s.headDim <= kMaxHeadDim) {
        // bf16 products are used only when the caller allows them, the bf16 switch is on, and the
        // dense bf16 GEMM is available.
        flashAttentionAvx512(q, k, v, s, s.bf16Inputs && bf16Activations() && denseGemmBf16Available(), out);
        return;
    }
    if (int(activeIsa()) >= int(Isa::Avx2) && s.headDim <= kMaxHeadDim) {
        flashAttentionAvx2(q, k, v, s, out);
        return;
    }
    // Below AVX2 (or for heads past the kernels' size): blocks of queries on BLAS, each holding its whole score block
    // (2 MB at most, however long the sequence).
    const int64_t block = std::clamp<int64_t>((int64_t(1) << 19) / std::max<int64_t>(1, s.keys), 16, 128);
    const int64_t blocks = (s.queries + block - 1) / block;
    // With grouped-query attention, query head h reads key-value head h / group. For example, 12
    // heads over 4 kv heads give a group of 3, and heads 0 to 2 share kv head 0.
    const int group = s.heads / s.kvHeads;
    const float scale = 1.0f / std::sqrt(float(s.headDim));
    // offset aligns the queries with the end of the keys, so query i sits at absolute position
    // offset + i.
    const int64_t offset = s.keys - s.queries;
    ThreadPool::shared().parallelFor(blocks * s.heads, 1, [&](int64_t t0, int64_t t1) {
        thread_local ScratchBuffer scoreBuffer;
        for (int64_t t = t0; t < t1; ++t) {
            // Head-major, so the threads work through one head's blocks together.
            const int h = int(t / blocks);
            const int64_t q0 = (t % blocks) * block;
            const int64_t rows = std::min(block, s.queries - q0);
            // Under causal masking, the block's last query sees keys only up to offset + q0 + rows
            // - 1, so later columns are never computed.
            const int64_t visible = s.causal ? std::min(s.keys, offset + q0 + rows) : s.keys;
            const float* qp = q + q0 * s.qStride + int64_t(h) * s.headDim;
            const float* kp = k + int64_t(h / group) * s.headDim;
            const float* vp = v + int64_t(h / group) * s.headDim;
            float* op = out + q0 * s.outStride + int64_t(h) * s.headDim;
            // The thread_local buffer is reused by every task that runs on the same thread.
            float* scores = scoreBuffer.get(size_t(rows * visible));
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(visible), s.headDim, scale, qp,
                int(s.qStride), kp, int(s.kvStride), 0.0f, scores, int(visible));
            for (int64_t r = 0; r < rows; ++r) {
                float* row = scores + r * visible;
                // Each row passes only its visible scores to the softmax. The rest of the row is
                // set to zero so the second product ignores keys past this query.
                const int64_t seen = s.causal ? std::min(visible, offset + q0 + r + 1) : visible;
                softmaxInPlace(row, seen);
                std::fill(row + seen, row + visible, 0.0f);
            }
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(rows), s.headDim, int(visible), 1.0f, scores,
                int(visible), vp, int(s.kvStride), 0.0f, op, int(s.outStride));
        }
    });
}

} // namespace tavik::vlm::kernels

#include "vlm/qwen35/delta_rule.h"

#include "vlm/kernels/thread_pool.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <vector>

namespace tavik::vlm {

namespace {

constexpr int64_t kChunk = 64;

// With gamma_i the decay from the chunk's start to token i (a product of alphas), S0 the
// state before the chunk and A_ij = beta_i (gamma_i / gamma_j) k_i . k_j for j < i, the
// deltas of the chunk are D = (I + A)^-1 (beta V - diag(beta gamma) K S0); then
//   O = diag(gamma) Q S0 + tril(Q K^T o gamma_i / gamma_j) D,
//   S = gamma_n S0 + (diag(gamma_n / gamma_j) K)^T D.
// The solve takes both right-hand sides at once, [beta V | beta gamma K], so D is
// U - W S0 with U and W its two halves.
struct ChunkWork {
    std::vector<double> logGamma;
    std::vector<float> gamma, square, rhs, scaledKeys;
    void fit(int64_t dk, int64_t dv)
    {
        logGamma.resize(kChunk);
        gamma.resize(kChunk);
        square.resize(size_t(kChunk * kChunk));
        rhs.resize(size_t(kChunk * (dv + dk)));
        scaledKeys.resize(size_t(kChunk * dk));
    }
};

void runHead(const float* q, const float* k, const float* v, const float* beta, const float* logDecay,
    const DeltaRuleShape& s, int64_t head, float* state, float* out, ChunkWork& w)
{
    const int dk = s.keyDim, dv = s.valueDim, hv = s.valueHeads;
    const int64_t keyHead = head / (s.valueHeads / s.keyHeads);
    const int64_t ls = s.inStride, lo = s.outStride;
    const int64_t lx = dv + dk;
    float* S = state + head * int64_t(dk) * dv;
    for (int64_t t0 = 0; t0 < s.rows; t0 += kChunk) {
        const int64_t n = std::min(kChunk, s.rows - t0);
        const float* Q = q + t0 * ls + keyHead * dk;
        const float* K = k + t0 * ls + keyHead * dk;
        const float* V = v + t0 * ls + head * dv;
        float* O = out + t0 * lo + head * dv;
        double acc = 0;
        for (int64_t i = 0; i < n; ++i) {
            acc += logDecay[(t0 + i) * hv + head];
            w.logGamma[size_t(i)] = acc;
            w.gamma[size_t(i)] = float(std::exp(acc));
        }
        auto decay
            = [&](int64_t i, int64_t j) { return float(std::exp(w.logGamma[size_t(i)] - w.logGamma[size_t(j)])); };
        auto betaAt = [&](int64_t i) { return beta[(t0 + i) * hv + head]; };

        // Right-hand sides, then the solve against I + A (A strictly below the diagonal).
        float* X = w.rhs.data();
        for (int64_t i = 0; i < n; ++i) {
            const float b = betaAt(i), bg = b * w.gamma[size_t(i)];
            float* x = X + i * lx;
            for (int j = 0; j < dv; ++j)
                x[j] = b * V[i * ls + j];
            for (int j = 0; j < dk; ++j)
                x[dv + j] = bg * K[i * ls + j];
        }
        float* A = w.square.data();
        if (n > 1) {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(n), int(n), dk, 1.0f, K, int(ls), K, int(ls), 0.0f,
                A, int(kChunk));
            for (int64_t i = 1; i < n; ++i) {
                const float b = betaAt(i);
                for (int64_t j = 0; j < i; ++j)
                    A[i * kChunk + j] *= b * decay(i, j);
            }
            cblas_strsm(CblasRowMajor, CblasLeft, CblasLower, CblasNoTrans, CblasUnit, int(n), int(lx), 1.0f, A,
                int(kChunk), X, int(lx));
        }
        // D = U - W S0, in place of U.
        cblas_sgemm(
            CblasRowMajor, CblasNoTrans, CblasNoTrans, int(n), dv, dk, -1.0f, X + dv, int(lx), S, dv, 1.0f, X, int(lx));

        // O = diag(gamma) Q S0 + P D.
        cblas_sgemm(
            CblasRowMajor, CblasNoTrans, CblasNoTrans, int(n), dv, dk, 1.0f, Q, int(ls), S, dv, 0.0f, O, int(lo));
        for (int64_t i = 0; i < n; ++i)
            for (int j = 0; j < dv; ++j)
                O[i * lo + j] *= w.gamma[size_t(i)];
        float* P = w.square.data();
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(n), int(n), dk, 1.0f, Q, int(ls), K, int(ls), 0.0f, P,
            int(kChunk));
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t j = 0; j <= i; ++j)
                P[i * kChunk + j] *= decay(i, j);
            std::fill(P + i * kChunk + i + 1, P + i * kChunk + n, 0.0f);
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(n), dv, int(n), 1.0f, P, int(kChunk), X, int(lx),
            1.0f, O, int(lo));

        // S = gamma_n S0 + Kd^T D.
        const int64_t last = n - 1;
        const float g = w.gamma[size_t(last)];
        for (int64_t i = 0; i < int64_t(dk) * dv; ++i)
            S[i] *= g;
        float* Kd = w.scaledKeys.data();
        for (int64_t i = 0; i < n; ++i) {
            const float f = decay(last, i);
            for (int j = 0; j < dk; ++j)
                Kd[i * dk + j] = f * K[i * ls + j];
        }
        cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, dk, dv, int(n), 1.0f, Kd, dk, X, int(lx), 1.0f, S, dv);
    }
}

} // namespace

void gatedDeltaRule(const float* q, const float* k, const float* v, const float* beta, const float* logDecay,
    const DeltaRuleShape& shape, float* state, float* out)
{
    kernels::ThreadPool::shared().parallelFor(shape.valueHeads, 1, [&](int64_t h0, int64_t h1) {
        thread_local ChunkWork work;
        work.fit(shape.keyDim, shape.valueDim);
        for (int64_t h = h0; h < h1; ++h)
            runHead(q, k, v, beta, logDecay, shape, h, state, out, work);
    });
}

} // namespace tavik::vlm

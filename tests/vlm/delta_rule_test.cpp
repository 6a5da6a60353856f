// The chunked gated delta rule against the plain recurrence, token by token in double,
// over runs that end inside a chunk, span several and continue a state.
#include "vlm/qwen35/delta_rule.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

using namespace tavik::vlm;

namespace {

// Rows of q [keyHeads, keyDim], k [keyHeads, keyDim] and v [valueHeads, valueDim] side by
// side, as the model keeps them; q and k L2-normalised per head, beta in (0, 1), decays
// from mild to strong.
struct TokenRun {
    std::vector<float> rows, beta, g;
    int64_t keys = 0; // floats of q (and of k) in a row
};

TokenRun randomRun(const DeltaRuleShape& s, std::mt19937& rng)
{
    std::normal_distribution<float> normal;
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    TokenRun r;
    r.keys = int64_t(s.keyHeads) * s.keyDim;
    r.rows.resize(size_t(s.rows * s.inStride));
    for (float& e : r.rows)
        e = normal(rng);
    for (int64_t t = 0; t < s.rows; ++t)
        for (int h = 0; h < 2 * s.keyHeads; ++h) {
            float* head = r.rows.data() + t * s.inStride + h * s.keyDim;
            double ss = 0;
            for (int i = 0; i < s.keyDim; ++i)
                ss += double(head[i]) * head[i];
            for (int i = 0; i < s.keyDim; ++i)
                head[i] = float(head[i] / std::sqrt(ss));
        }
    for (int64_t i = 0; i < s.rows * s.valueHeads; ++i) {
        r.beta.push_back(unit(rng));
        r.g.push_back(-3.0f * unit(rng) * unit(rng));
    }
    return r;
}

// S = alpha S; d = beta (v - k S); S += k^T d; o = q S, one token at a time.
void recurrence(const TokenRun& r, const DeltaRuleShape& s, std::vector<double>& state, std::vector<double>& out)
{
    const int dk = s.keyDim, dv = s.valueDim;
    out.assign(size_t(s.rows * s.outStride), 0.0);
    for (int h = 0; h < s.valueHeads; ++h) {
        double* S = state.data() + int64_t(h) * dk * dv;
        const int kh = h / (s.valueHeads / s.keyHeads);
        for (int64_t t = 0; t < s.rows; ++t) {
            const float* q = r.rows.data() + t * s.inStride + kh * dk;
            const float* k = q + r.keys;
            const float* v = r.rows.data() + t * s.inStride + 2 * r.keys + h * dv;
            const double alpha = std::exp(double(r.g[size_t(t * s.valueHeads + h)]));
            const double beta = r.beta[size_t(t * s.valueHeads + h)];
            for (int i = 0; i < dk * dv; ++i)
                S[i] *= alpha;
            for (int j = 0; j < dv; ++j) {
                double m = 0;
                for (int i = 0; i < dk; ++i)
                    m += S[i * dv + j] * k[i];
                const double d = beta * (v[j] - m);
                double o = 0;
                for (int i = 0; i < dk; ++i) {
                    S[i * dv + j] += k[i] * d;
                    o += S[i * dv + j] * q[i];
                }
                out[size_t(t * s.outStride + h * dv + j)] = o;
            }
        }
    }
}

} // namespace

TEST(DeltaRule, ChunksGiveTheRecurrence)
{
    std::mt19937 rng(7);
    for (const int64_t rows : { int64_t(1), int64_t(37), int64_t(64), int64_t(150) }) {
        // 4 value heads on 2 key heads.
        const DeltaRuleShape s { rows, 4, 2, 16, 24, 2 * 2 * 16 + 4 * 24, 4 * 24 };
        const TokenRun r = randomRun(s, rng);
        std::vector<float> state(size_t(4 * 16 * 24));
        std::normal_distribution<float> normal(0.0f, 0.3f);
        for (float& x : state)
            x = normal(rng);
        std::vector<double> wantState(state.begin(), state.end()), wantOut;
        recurrence(r, s, wantState, wantOut);

        std::vector<float> out(size_t(rows * s.outStride));
        const float* q = r.rows.data();
        gatedDeltaRule(q, q + r.keys, q + 2 * r.keys, r.beta.data(), r.g.data(), s, state.data(), out.data());

        double worstOut = 0, worstState = 0;
        for (size_t i = 0; i < out.size(); ++i)
            worstOut = std::max(worstOut, std::fabs(out[i] - wantOut[i]));
        for (size_t i = 0; i < state.size(); ++i)
            worstState = std::max(worstState, std::fabs(state[i] - wantState[i]));
        EXPECT_LT(worstOut, 1e-4) << rows << " rows";
        EXPECT_LT(worstState, 1e-4) << rows << " rows";
    }
}

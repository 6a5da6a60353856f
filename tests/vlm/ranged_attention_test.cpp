// Attention over per-query key ranges against a plain reference, and against the causal
// kernel when the ranges are causal.
#include "vlm/kernels/ranged_attention.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

using namespace tavik::vlm::kernels;

namespace {

// Draws n standard-normal samples. The generator is shared, so each case's inputs depend on the
// cases run before it, and the whole test is fixed by the one seed.
std::vector<float> randomVector(size_t n, std::mt19937& rng)
{
    std::normal_distribution<float> dist;
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}

// Softmax over keys [begin, end) of each query, one head at a time, in double; scores
// capped as cap * tanh(s / cap) when `cap` is positive.
std::vector<float> reference(const std::vector<float>& q, const std::vector<float>& k, const std::vector<float>& v,
    const AttentionShape& s, float scale, const std::vector<int64_t>& begin, const std::vector<int64_t>& end,
    double cap = 0)
{
    std::vector<float> out(size_t(s.queries * s.outStride), 0.0f);
    for (int64_t i = 0; i < s.queries; ++i)
        for (int h = 0; h < s.heads; ++h) {
            // Grouped heads: with 4 heads and 2 kvHeads the group size is 2, so heads 0 and 1 read
            // kv head 0 and heads 2 and 3 read kv head 1. This requires heads to be a multiple of
            // kvHeads.
            const int kv = h / (s.heads / s.kvHeads);
            std::vector<double> w;
            // top starts below any score so the first score becomes the maximum. Subtracting it
            // before exp keeps the largest weight at 1 and avoids overflow. An empty range leaves
            // w empty and that output row zero.
            double top = -1e300, sum = 0;
            for (int64_t j = begin[size_t(i)]; j < end[size_t(i)]; ++j) {
                double dot = 0;
                for (int d = 0; d < s.headDim; ++d)
                    dot += double(q[size_t(i * s.qStride + h * s.headDim + d)])
                        * k[size_t(j * s.kvStride + kv * s.headDim + d)];
                // The cap bounds each score within (-cap, cap) while staying near linear for small
                // ones: with cap 1.5, a scaled score of 3 becomes 1.5 * tanh(2), about 1.45.
                w.push_back(cap > 0 ? cap * std::tanh(dot * scale / cap) : dot * scale);
                top = std::max(top, w.back());
            }
            for (double& x : w)
                sum += (x = std::exp(x - top));
            for (int d = 0; d < s.headDim; ++d) {
                double acc = 0;
                for (size_t j = 0; j < w.size(); ++j)
                    acc += w[j] / sum * v[size_t((begin[size_t(i)] + int64_t(j)) * s.kvStride + kv * s.headDim + d)];
                out[size_t(i * s.outStride + h * s.headDim + d)] = float(acc);
            }
        }
    return out;
}

// Largest absolute elementwise difference; b must be at least as long as a.
double maxDiff(const std::vector<float>& a, const std::vector<float>& b)
{
    double m = 0;
    for (size_t i = 0; i < a.size(); ++i)
        m = std::max(m, double(std::fabs(a[i] - b[i])));
    return m;
}

} // namespace

TEST(RangedAttentionTest, MatchesTheReferenceForWindowsAndSpans)
{
    std::mt19937 rng(7);
    struct Case {
        int64_t queries, past;
        int window; // 0: causal
        std::pair<int64_t, int64_t> span; // both directions, absolute
    };
    // Each case gives queries, past keys, window and span. The first uses window 8 with span [6,
    // 22). The third is one query after 299 past keys. The fourth is causal after 20 past keys.
    // The last has a window larger than its 37 keys.
    for (const Case& c : { Case { 40, 0, 8, { 6, 22 } }, Case { 300, 0, 16, { 10, 266 } },
             Case { 1, 299, 16, { 0, 0 } }, Case { 5, 20, 0, { 0, 0 } }, Case { 37, 0, 1000, { 0, 0 } } }) {
        const int heads = 4, kvHeads = 2, hd = 16;
        const int64_t keys = c.past + c.queries;
        // The three strides are the dense row widths, so rows of q, k/v and the output pack with
        // no padding.
        const AttentionShape shape { c.queries, keys, heads, kvHeads, hd, true, heads * hd, kvHeads * hd, heads * hd };
        const auto q = randomVector(size_t(c.queries * heads * hd), rng);
        const auto k = randomVector(size_t(keys * kvHeads * hd), rng);
        const auto v = randomVector(size_t(keys * kvHeads * hd), rng);
        std::vector<int64_t> begin, end;
        for (int64_t i = 0; i < c.queries; ++i) {
            const int64_t p = c.past + i;
            // A query at absolute position p sees the last `window` keys up to itself: window 8 at
            // p = 10 gives [3, 11). Window 0 gives [0, p + 1).
            int64_t b = c.window ? std::max<int64_t>(0, p - c.window + 1) : 0, e = p + 1;
            // Positions inside the span also see the whole span in both directions; in the first
            // case p = 10 widens [3, 11) to [3, 22).
            if (p >= c.span.first && p < c.span.second) {
                b = std::min(b, c.span.first);
                e = std::max(e, c.span.second);
            }
            begin.push_back(b);
            end.push_back(e);
        }
        const float scale = 0.2f;
        std::vector<float> got(size_t(c.queries * heads * hd));
        rangedAttention(q.data(), k.data(), v.data(), shape, scale, begin.data(), end.data(), got.data());
        EXPECT_LT(maxDiff(got, reference(q, k, v, shape, scale, begin, end)), 1e-4) << c.queries << " " << c.window;

        // Soft-capped scores: a cap near the scores' size changes the result, and the
        // kernel still matches the direct computation.
        const float cap = 1.5f;
        std::vector<float> capped(got.size());
        rangedAttention(q.data(), k.data(), v.data(), shape, scale, begin.data(), end.data(), capped.data(), cap);
        EXPECT_LT(maxDiff(capped, reference(q, k, v, shape, scale, begin, end, cap)), 1e-4) << c.queries;
        // Only cases with more than one query are required to show the cap's effect.
        if (c.queries > 1) {
            EXPECT_GT(maxDiff(capped, got), 1e-3) << c.queries;
        }

        // Causal ranges at the head dimension's own scale are the causal kernel.
        if (c.window == 0 || c.window >= keys) {
            std::vector<float> causal(got.size());
            attention(q.data(), k.data(), v.data(), shape, causal.data());
            std::vector<float> ranged(got.size());
            // 1 / sqrt(16) = 0.25 is the scale that makes this call comparable with attention(),
            // which is called without a scale.
            rangedAttention(q.data(), k.data(), v.data(), shape, 1.0f / std::sqrt(float(hd)), begin.data(), end.data(),
                ranged.data());
            EXPECT_LT(maxDiff(ranged, causal), 1e-5);
        }
    }
}

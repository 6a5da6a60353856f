#include "vlm/kernels/decode_attention.h"

#include "vlm/kernels/cpu_features.h"
#include "vlm/kernels/thread_pool.h"
#include "vlm/kernels/vector_math.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tavik::vlm::kernels {

namespace detail {

#define DECODE_RANGE_NAME decodeRangePortable
#include "vlm/kernels/decode_attention_body.inc"
#undef DECODE_RANGE_NAME

} // namespace detail

bool prefersDecodeAttention(const AttentionShape& s)
{
    // A handful of query rows per key-value head: BLAS would spend its time packing.
    return s.queries <= 4 && s.kvHeads > 0 && s.heads % s.kvHeads == 0;
}

void decodeAttention(const float* q, const float* k, const float* v, const AttentionShape& s, float* out)
{
    const int group = s.heads / s.kvHeads;
    const int hd = s.headDim;
    const int64_t rows = s.queries * group;
    const int threads = ThreadPool::shared().size();
    // Ranges of at least 64 keys, enough of them for two tasks a thread.
    const int64_t wanted = std::max<int64_t>(1, (2 * threads + s.kvHeads - 1) / s.kvHeads);
    const int64_t ranges = std::clamp<int64_t>(s.keys / 64, 1, wanted);
    const int64_t span = (s.keys + ranges - 1) / ranges;
    const int64_t tasks = int64_t(s.kvHeads) * ranges;
    const float scale = 1.0f / std::sqrt(float(hd));

    std::vector<float> partial(size_t(tasks * rows * hd)), maxes(size_t(tasks * rows)), sums(maxes.size());
    void (*range)(const detail::DecodeRange&) = detail::decodeRangePortable;
    if (int(activeIsa()) >= int(Isa::Avx512))
        range = detail::decodeRangeAvx512;
    else if (activeIsa() == Isa::Avx2)
        range = detail::decodeRangeAvx2;
    ThreadPool::shared().parallelFor(tasks, 1, [&](int64_t t0, int64_t t1) {
        thread_local std::vector<float> scores;
        for (int64_t t = t0; t < t1; ++t) {
            const int64_t begin = (t % ranges) * span;
            const int64_t end = std::min(s.keys, begin + span);
            if (begin >= end) {
                std::fill(sums.begin() + t * rows, sums.begin() + (t + 1) * rows, 0.0f);
                std::fill(
                    maxes.begin() + t * rows, maxes.begin() + (t + 1) * rows, -std::numeric_limits<float>::infinity());
                continue;
            }
            if (scores.size() < size_t(rows * (end - begin)))
                scores.resize(size_t(rows * (end - begin)));
            range({ q, k, v, &s, int(t / ranges), begin, end, scale, partial.data() + t * rows * hd,
                maxes.data() + t * rows, sums.data() + t * rows, scores.data() });
        }
    });
    // Merge the ranges of each row: weights sum_c exp(max_c - max) over the rows' totals.
    for (int kh = 0; kh < s.kvHeads; ++kh)
        for (int64_t r = 0; r < rows; ++r) {
            const int64_t i = r / group;
            const int h = kh * group + int(r % group);
            float top = -std::numeric_limits<float>::infinity();
            for (int64_t c = 0; c < ranges; ++c)
                top = std::max(top, maxes[size_t((kh * ranges + c) * rows + r)]);
            float total = 0;
            float weights[64];
            std::vector<float> many;
            float* w = weights;
            if (ranges > 64) {
                many.resize(size_t(ranges));
                w = many.data();
            }
            for (int64_t c = 0; c < ranges; ++c) {
                const size_t at = size_t((kh * ranges + c) * rows + r);
                w[c] = sums[at] > 0 ? sums[at] * std::exp(maxes[at] - top) : 0.0f;
                total += w[c];
            }
            float* o = out + i * s.outStride + int64_t(h) * hd;
            std::fill(o, o + hd, 0.0f);
            for (int64_t c = 0; c < ranges; ++c) {
                if (w[c] == 0)
                    continue;
                const float a = w[c] / total;
                const float* p = partial.data() + ((kh * ranges + c) * rows + r) * hd;
                for (int e = 0; e < hd; ++e)
                    o[e] += a * p[e];
            }
        }
}

} // namespace tavik::vlm::kernels

#include "vlm/kernels/decode_attention.h"

#include "vlm/kernels/cpu_features.h"
#include "vlm/kernels/thread_pool.h"
#include "vlm/kernels/vector_math.h"

#include <algorithm>
#include <atomic>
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

namespace {

// The ranges of one key-value head merged into out: each row's partial results weighted by
// sum_c exp(max_c - max) over the rows' totals, in the order of the ranges (so the result
// does not depend on which thread finished last).
void mergeRanges(const AttentionShape& s, int kh, int64_t ranges, const float* partial, const float* maxes,
    const float* sums, float* out)
{
    const int group = s.heads / s.kvHeads;
    const int hd = s.headDim;
    const int64_t rows = s.queries * group;
    thread_local std::vector<float> weights;
    weights.resize(size_t(ranges));
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t i = r / group;
        const int h = kh * group + int(r % group);
        float top = -std::numeric_limits<float>::infinity();
        for (int64_t c = 0; c < ranges; ++c)
            top = std::max(top, maxes[size_t((kh * ranges + c) * rows + r)]);
        float total = 0;
        for (int64_t c = 0; c < ranges; ++c) {
            const size_t at = size_t((kh * ranges + c) * rows + r);
            weights[size_t(c)] = sums[at] > 0 ? sums[at] * std::exp(maxes[at] - top) : 0.0f;
            total += weights[size_t(c)];
        }
        float* o = out + i * s.outStride + int64_t(h) * hd;
        std::fill(o, o + hd, 0.0f);
        for (int64_t c = 0; c < ranges; ++c) {
            if (weights[size_t(c)] == 0)
                continue;
            const float a = weights[size_t(c)] / total;
            const float* p = partial + ((kh * ranges + c) * rows + r) * hd;
            for (int e = 0; e < hd; ++e)
                o[e] += a * p[e];
        }
    }
}

} // namespace

void decodeAttention(const float* q, const float* k, const float* v, const AttentionShape& s, float* out)
{
    const int group = s.heads / s.kvHeads;
    const int hd = s.headDim;
    const int64_t rows = s.queries * group;
    const int threads = ThreadPool::shared().size();
    // Ranges of at least 128 keys, enough of them for four tasks a thread: a thread that
    // is held up elsewhere leaves its share to the others in small pieces.
    const int64_t wanted = std::max<int64_t>(1, (4 * threads + s.kvHeads - 1) / s.kvHeads);
    const int64_t ranges = std::clamp<int64_t>(s.keys / 128, 1, wanted);
    const int64_t span = (s.keys + ranges - 1) / ranges;
    const int64_t tasks = int64_t(s.kvHeads) * ranges;
    const float scale = 1.0f / std::sqrt(float(hd));

    // Kept by the calling thread between calls (the workers reach them through references).
    thread_local std::vector<float> partialBuffer, maxesBuffer, sumsBuffer;
    thread_local std::vector<std::atomic<int64_t>> doneBuffer;
    std::vector<float>& partial = partialBuffer;
    std::vector<float>& maxes = maxesBuffer;
    std::vector<float>& sums = sumsBuffer;
    partial.resize(size_t(tasks * rows * hd));
    maxes.resize(size_t(tasks * rows));
    sums.resize(maxes.size());
    if (doneBuffer.size() < size_t(s.kvHeads))
        doneBuffer = std::vector<std::atomic<int64_t>>(size_t(s.kvHeads));
    std::vector<std::atomic<int64_t>>& done = doneBuffer;
    for (int kh = 0; kh < s.kvHeads; ++kh)
        done[size_t(kh)].store(0, std::memory_order_relaxed);

    void (*range)(const detail::DecodeRange&) = detail::decodeRangePortable;
    if (int(activeIsa()) >= int(Isa::Avx512))
        range = detail::decodeRangeAvx512;
    else if (activeIsa() == Isa::Avx2)
        range = detail::decodeRangeAvx2;
    ThreadPool::shared().parallelFor(tasks, 1, [&](int64_t t0, int64_t t1) {
        thread_local std::vector<float> scores;
        for (int64_t t = t0; t < t1; ++t) {
            const int kh = int(t / ranges);
            const int64_t begin = (t % ranges) * span;
            const int64_t end = std::min(s.keys, begin + span);
            if (begin >= end) {
                std::fill(sums.begin() + t * rows, sums.begin() + (t + 1) * rows, 0.0f);
                std::fill(
                    maxes.begin() + t * rows, maxes.begin() + (t + 1) * rows, -std::numeric_limits<float>::infinity());
            } else {
                if (scores.size() < size_t(rows * (end - begin)))
                    scores.resize(size_t(rows * (end - begin)));
                range({ q, k, v, &s, kh, begin, end, scale, partial.data() + t * rows * hd, maxes.data() + t * rows,
                    sums.data() + t * rows, scores.data() });
            }
            // The task that finishes a head's last range merges that head, inside the loop:
            // the ranges' writes are seen through the counter's release and acquire.
            if (done[size_t(kh)].fetch_add(1, std::memory_order_acq_rel) + 1 == ranges)
                mergeRanges(s, kh, ranges, partial.data(), maxes.data(), sums.data(), out);
        }
    });
}

} // namespace tavik::vlm::kernels

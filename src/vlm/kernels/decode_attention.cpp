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

DecodeAttentionPlan::DecodeAttentionPlan(
    const float* q, const float* k, const float* v, const AttentionShape& s, float* out)
    : m_q(q)
    , m_k(k)
    , m_v(v)
    , m_shape(s)
    , m_out(out)
{
    const int group = s.heads / s.kvHeads;
    m_rows = s.queries * group;
    const int threads = ThreadPool::shared().size();
    // A task takes one range of keys for every key-value head, so that it reads whole
    // rows of the caches, one after another: taken one head at a time, each key's row was
    // a piece of a few hundred bytes every few kilobytes, which the memory served at a
    // fraction of its rate. Ranges of at least 32 keys, enough of them for four tasks a
    // thread: a thread that is held up elsewhere leaves its share to the others in small
    // pieces.
    m_ranges = std::clamp<int64_t>(s.keys / 32, 1, 4 * threads);
    m_span = (s.keys + m_ranges - 1) / m_ranges;
    m_tasks = m_ranges;
    m_scale = 1.0f / std::sqrt(float(s.headDim));

    thread_local std::vector<float> partial, maxes, sums;
    thread_local std::vector<std::atomic<int64_t>> done;
    partial.resize(size_t(s.kvHeads * m_ranges * m_rows * s.headDim));
    maxes.resize(size_t(s.kvHeads * m_ranges * m_rows));
    sums.resize(maxes.size());
    if (done.size() < size_t(s.kvHeads))
        done = std::vector<std::atomic<int64_t>>(size_t(s.kvHeads));
    for (int kh = 0; kh < s.kvHeads; ++kh)
        done[size_t(kh)].store(0, std::memory_order_relaxed);
    m_partial = partial.data();
    m_maxes = maxes.data();
    m_sums = sums.data();
    m_done = done.data();

    m_range = detail::decodeRangePortable;
    if (int(activeIsa()) >= int(Isa::Avx512))
        m_range = detail::decodeRangeAvx512;
    else if (activeIsa() == Isa::Avx2)
        m_range = detail::decodeRangeAvx2;
}

void DecodeAttentionPlan::run(int64_t t) const
{
    thread_local std::vector<float> scores;
    const AttentionShape& s = m_shape;
    const int64_t rows = m_rows;
    const int64_t begin = t * m_span;
    const int64_t end = std::min(s.keys, begin + m_span);
    for (int kh = 0; kh < s.kvHeads; ++kh) {
        // Partial results of head kh, range t.
        const int64_t at = kh * m_ranges + t;
        if (begin >= end) {
            std::fill(m_sums + at * rows, m_sums + (at + 1) * rows, 0.0f);
            std::fill(m_maxes + at * rows, m_maxes + (at + 1) * rows, -std::numeric_limits<float>::infinity());
        } else {
            if (scores.size() < size_t(rows * (end - begin)))
                scores.resize(size_t(rows * (end - begin)));
            m_range({ m_q, m_k, m_v, &m_shape, kh, begin, end, m_scale, m_partial + at * rows * s.headDim,
                m_maxes + at * rows, m_sums + at * rows, scores.data() });
        }
        // The task that finishes a head's last range merges that head: the ranges' writes
        // are seen through the counter's release and acquire.
        if (m_done[kh].fetch_add(1, std::memory_order_acq_rel) + 1 == m_ranges)
            mergeRanges(s, kh, m_ranges, m_partial, m_maxes, m_sums, m_out);
    }
}

void decodeAttention(const float* q, const float* k, const float* v, const AttentionShape& s, float* out)
{
    const DecodeAttentionPlan plan(q, k, v, s, out);
    ThreadPool::shared().parallelFor(plan.tasks(), 1, [&](int64_t t0, int64_t t1) {
        for (int64_t t = t0; t < t1; ++t)
            plan.run(t);
    });
}

} // namespace tavik::vlm::kernels

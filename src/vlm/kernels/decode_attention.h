#pragma once

// Attention of a few queries (one per decoding step) over a float32 key-value cache. Each
// task reads one range of keys exactly once, head by head for every query head that
// shares one, with no packing and no BLAS call; the ranges' partial softmaxes are merged
// afterwards, so a long cache still spreads over every thread.

#include "vlm/kernels/attention.h"

#include <atomic>
#include <cstdint>

namespace tavik::vlm::kernels {

// Same arguments and result as attention() (scores scaled by 1 / sqrt(headDim)).
void decodeAttention(const float* q, const float* k, const float* v, const AttentionShape& shape, float* out);

// Whether attention() hands this shape to decodeAttention().
bool prefersDecodeAttention(const AttentionShape& shape);

namespace detail {

// One key-value head over keys [begin, end): for each of the queries x heads-per-group
// rows, `out` gets the attention normalised over the range, `maxes` the largest score and
// `sums` the sum of exp(score - max) (0 when the row sees no key of the range).
struct DecodeRange {
    const float* q;
    const float* k;
    const float* v;
    const AttentionShape* shape;
    int kvHead;
    int64_t begin, end;
    float scale;
    float* out; // [rows, headDim]
    float* maxes; // [rows]
    float* sums;
    float* scores; // scratch [rows, end - begin]
};
void decodeRangePortable(const DecodeRange& r);
void decodeRangeAvx2(const DecodeRange& r);
void decodeRangeAvx512(const DecodeRange& r);

} // namespace detail

// decodeAttention() as tasks (one loop of the pool runs them): task t reads range t of
// the keys and values, whole rows of every key-value head; the task that finishes a
// head's last range writes that head's rows of `out`. The buffers belong to the thread
// that made the plan and serve until it makes the next one.
class DecodeAttentionPlan {
public:
    DecodeAttentionPlan(const float* q, const float* k, const float* v, const AttentionShape& shape, float* out);
    int64_t tasks() const { return m_tasks; }
    // Safe to call for different tasks at once; each task once.
    void run(int64_t task) const;

private:
    const float *m_q, *m_k, *m_v;
    AttentionShape m_shape;
    float* m_out;
    int64_t m_rows = 0, m_ranges = 1, m_span = 0, m_tasks = 0;
    float m_scale = 1;
    void (*m_range)(const detail::DecodeRange&) = nullptr;
    float *m_partial = nullptr, *m_maxes = nullptr, *m_sums = nullptr;
    std::atomic<int64_t>* m_done = nullptr;
};

} // namespace tavik::vlm::kernels

#pragma once

// Attention of a few queries (one per decoding step) over a float32 key-value cache. Each
// task reads one key-value head over one range of keys exactly once, for every query head
// that shares it, with no packing and no BLAS call; the ranges' partial softmaxes are merged
// afterwards, so a long cache still spreads over every thread.

#include "vlm/kernels/attention.h"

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

} // namespace tavik::vlm::kernels

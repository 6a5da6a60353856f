// Compiled with the AVX-512 flags; only called when the active kernel level includes them.
#include "vlm/kernels/decode_attention.h"
#include "vlm/kernels/vector_math.h"

#include <algorithm>
#include <limits>

#if defined(__x86_64__) && defined(__AVX512F__)
// GCC 12 warns inside its own AVX-512 headers as if they were our variables.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#endif

namespace tavik::vlm::kernels::detail {

#define DECODE_RANGE_NAME decodeRangeGeneric512
#include "vlm/kernels/decode_attention_body.inc"
#undef DECODE_RANGE_NAME

#if defined(__x86_64__) && defined(__AVX512F__)

namespace {

// Head sizes of 16 x Lanes floats: each key and value row is held in registers once and
// serves every query row of the group.
template <int Lanes> void rangeInRegisters(const DecodeRange& c)
{
    const AttentionShape& s = *c.shape;
    const int group = s.heads / s.kvHeads;
    const int hd = s.headDim;
    const int64_t offset = s.keys - s.queries;
    const int64_t width = c.end - c.begin;
    const float* qBase = c.q + int64_t(c.kvHead) * group * hd;
    auto seenBy = [&](int64_t i) {
        const int64_t last = s.causal ? std::min(c.end, offset + i + 1) : c.end;
        return std::max<int64_t>(0, last - c.begin);
    };
    for (int64_t i = 0; i < s.queries; ++i) {
        const int64_t seen = seenBy(i);
        for (int64_t j = 0; j < seen; ++j) {
            const float* key = c.k + (c.begin + j) * s.kvStride + int64_t(c.kvHead) * hd;
            __m512 kr[Lanes];
            for (int l = 0; l < Lanes; ++l)
                kr[l] = _mm512_loadu_ps(key + 16 * l);
            for (int g = 0; g < group; ++g) {
                const float* qr = qBase + i * s.qStride + g * hd;
                __m512 a = _mm512_mul_ps(kr[0], _mm512_loadu_ps(qr));
                for (int l = 1; l < Lanes; ++l)
                    a = _mm512_fmadd_ps(kr[l], _mm512_loadu_ps(qr + 16 * l), a);
                c.scores[(i * group + g) * width + j] = c.scale * _mm512_reduce_add_ps(a);
            }
        }
    }
    const int64_t rows = s.queries * group;
    for (int64_t r = 0; r < rows; ++r) {
        float* row = c.scores + r * width;
        const int64_t seen = seenBy(r / group);
        if (seen == 0) {
            c.maxes[r] = -std::numeric_limits<float>::infinity();
            c.sums[r] = 0;
            continue;
        }
        const int64_t top = std::max_element(row, row + seen) - row;
        c.maxes[r] = row[top];
        softmaxInPlace(row, seen);
        c.sums[r] = 1.0f / row[top];
    }
    for (int64_t i = 0; i < s.queries; ++i) {
        const int64_t seen = seenBy(i);
        for (int g = 0; g < group; ++g) {
            const int64_t r = i * group + g;
            const float* p = c.scores + r * width;
            __m512 o[Lanes];
            for (int l = 0; l < Lanes; ++l)
                o[l] = _mm512_setzero_ps();
            for (int64_t j = 0; j < seen; ++j) {
                const float* value = c.v + (c.begin + j) * s.kvStride + int64_t(c.kvHead) * hd;
                const __m512 w = _mm512_set1_ps(p[j]);
                for (int l = 0; l < Lanes; ++l)
                    o[l] = _mm512_fmadd_ps(w, _mm512_loadu_ps(value + 16 * l), o[l]);
            }
            for (int l = 0; l < Lanes; ++l)
                _mm512_storeu_ps(c.out + r * hd + 16 * l, o[l]);
        }
    }
}

} // namespace

void decodeRangeAvx512(const DecodeRange& c)
{
    switch (c.shape->headDim) {
    case 64:
        rangeInRegisters<4>(c);
        return;
    case 128:
        rangeInRegisters<8>(c);
        return;
    case 256:
        rangeInRegisters<16>(c);
        return;
    default:
        decodeRangeGeneric512(c);
        return;
    }
}

#else

void decodeRangeAvx512(const DecodeRange& c)
{
    decodeRangeGeneric512(c);
}

#endif

} // namespace tavik::vlm::kernels::detail

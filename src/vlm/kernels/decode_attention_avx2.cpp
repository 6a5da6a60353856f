// Compiled with -mavx2 -mfma; only called when the active kernel level includes them.
#include "vlm/kernels/decode_attention.h"
#include "vlm/kernels/vector_math.h"

#include <algorithm>
#include <limits>

#if defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define TAVIK_HAVE_AVX2 1
#endif

namespace tavik::vlm::kernels::detail {

// The plain loops, for the head sizes the vector kernel below leaves (local to this file).
namespace {
#define DECODE_RANGE_NAME decodeRangeLoops
#include "vlm/kernels/decode_attention_body.inc"
#undef DECODE_RANGE_NAME
} // namespace

#ifdef TAVIK_HAVE_AVX2

namespace {

// The query heads of a key-value head go four at a time, so that each key vector loaded
// meets four queries and the four sums are reduced together.
constexpr int kHeadsAtOnce = 4;

// The four sums of a, b, c, d.
inline __m128 sums4(__m256 a, __m256 b, __m256 c, __m256 d)
{
    const __m256 ab = _mm256_hadd_ps(a, b); // a01 a23 b01 b23 | a45 a67 b45 b67
    const __m256 cd = _mm256_hadd_ps(c, d);
    const __m256 all = _mm256_hadd_ps(ab, cd); // a0-3 b0-3 c0-3 d0-3 | a4-7 b4-7 c4-7 d4-7
    return _mm_add_ps(_mm256_castps256_ps128(all), _mm256_extractf128_ps(all, 1));
}

// A key or value row of one head is too short a run for the hardware prefetcher: the rows
// `ahead` positions on are asked for, all of their cache lines.
inline void prefetchRow(const float* row, int hd)
{
    for (int e = 0; e < hd; e += 16)
        _mm_prefetch(reinterpret_cast<const char*>(row + e), _MM_HINT_T0);
}
constexpr int64_t kAhead = 8;

} // namespace

// The scores of every query row over the range, then each row's softmax, then the values
// weighted by them; head dimensions of a multiple of 8 (the others take the plain loops).
void decodeRangeAvx2(const DecodeRange& c)
{
    const AttentionShape& s = *c.shape;
    const int hd = s.headDim;
    if (hd % 8 != 0 || hd > 512) {
        decodeRangeLoops(c);
        return;
    }
    const int group = s.heads / s.kvHeads;
    const int64_t offset = s.keys - s.queries;
    const int64_t width = c.end - c.begin;
    const int64_t rows = s.queries * group;
    auto seenBy = [&](int64_t i) {
        const int64_t last = s.causal ? std::min(c.end, offset + i + 1) : c.end;
        return std::max<int64_t>(0, last - c.begin);
    };
    const float* keyBase = c.k + c.begin * s.kvStride + int64_t(c.kvHead) * hd;
    const float* valueBase = c.v + c.begin * s.kvStride + int64_t(c.kvHead) * hd;
    const __m256 scale = _mm256_set1_ps(c.scale);
    for (int64_t i = 0; i < s.queries; ++i) {
        const int64_t seen = seenBy(i);
        const float* qRow = c.q + i * s.qStride + int64_t(c.kvHead) * group * hd;
        for (int g0 = 0; g0 < group; g0 += kHeadsAtOnce) {
            const int heads = std::min(kHeadsAtOnce, group - g0);
            // Missing heads repeat the last one; their sums are not stored.
            const float* qh[kHeadsAtOnce];
            for (int h = 0; h < kHeadsAtOnce; ++h)
                qh[h] = qRow + (g0 + std::min(h, heads - 1)) * hd;
            float* out[kHeadsAtOnce];
            for (int h = 0; h < kHeadsAtOnce; ++h)
                out[h] = c.scores + (i * group + g0 + std::min(h, heads - 1)) * width;
            for (int64_t j = 0; j < seen; ++j) {
                const float* key = keyBase + j * s.kvStride;
                if (j + kAhead < seen)
                    prefetchRow(key + kAhead * s.kvStride, hd);
                __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(),
                       a3 = _mm256_setzero_ps();
                for (int e = 0; e < hd; e += 8) {
                    const __m256 kv = _mm256_loadu_ps(key + e);
                    a0 = _mm256_fmadd_ps(_mm256_loadu_ps(qh[0] + e), kv, a0);
                    a1 = _mm256_fmadd_ps(_mm256_loadu_ps(qh[1] + e), kv, a1);
                    a2 = _mm256_fmadd_ps(_mm256_loadu_ps(qh[2] + e), kv, a2);
                    a3 = _mm256_fmadd_ps(_mm256_loadu_ps(qh[3] + e), kv, a3);
                }
                alignas(16) float four[4];
                _mm_store_ps(four, _mm_mul_ps(sums4(a0, a1, a2, a3), _mm256_castps256_ps128(scale)));
                for (int h = 0; h < heads; ++h)
                    out[h][j] = four[h];
            }
        }
    }
    weighScoreRows(c, rows, width, group, seenBy);
    // The values: per four query heads and 16 of the head's dimensions, the weighted sum
    // over the keys in registers (eight of them); the value rows of this head stay in the
    // cache between the pieces of dimensions. Rows that see no key of the range get zeros.
    for (int64_t i = 0; i < s.queries; ++i) {
        const int64_t seen = seenBy(i);
        for (int g0 = 0; g0 < group; g0 += kHeadsAtOnce) {
            const int heads = std::min(kHeadsAtOnce, group - g0);
            const float* p[kHeadsAtOnce];
            float* o[kHeadsAtOnce];
            for (int h = 0; h < kHeadsAtOnce; ++h) {
                p[h] = c.scores + (i * group + g0 + std::min(h, heads - 1)) * width;
                o[h] = c.out + (i * group + g0 + std::min(h, heads - 1)) * hd;
            }
            for (int e = 0; e < hd; e += 16) {
                // The last piece of a head dimension of 8 (mod 16) takes its first half only.
                const bool half = e + 16 > hd;
                __m256 lo[kHeadsAtOnce], hi[kHeadsAtOnce];
                for (int h = 0; h < kHeadsAtOnce; ++h)
                    lo[h] = hi[h] = _mm256_setzero_ps();
                const float* value = valueBase + e;
                for (int64_t j = 0; j < seen; ++j, value += s.kvStride) {
                    if (e == 0 && j + kAhead < seen)
                        prefetchRow(value + kAhead * s.kvStride, hd);
                    const __m256 v0 = _mm256_loadu_ps(value);
                    const __m256 v1 = half ? _mm256_setzero_ps() : _mm256_loadu_ps(value + 8);
                    for (int h = 0; h < kHeadsAtOnce; ++h) {
                        const __m256 w = _mm256_broadcast_ss(p[h] + j);
                        lo[h] = _mm256_fmadd_ps(w, v0, lo[h]);
                        hi[h] = _mm256_fmadd_ps(w, v1, hi[h]);
                    }
                }
                for (int h = 0; h < heads; ++h) {
                    _mm256_storeu_ps(o[h] + e, lo[h]);
                    if (!half)
                        _mm256_storeu_ps(o[h] + e + 8, hi[h]);
                }
            }
        }
    }
}

#else

void decodeRangeAvx2(const DecodeRange& c)
{
    decodeRangeLoops(c);
}

#endif

} // namespace tavik::vlm::kernels::detail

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

// The plain loops at this level, for the shapes the tuned ones below do not take: this
// file's own, so that nothing outside it can call code built for AVX-512.
namespace {
#define DECODE_RANGE_NAME decodeRangeGeneric512
#include "vlm/kernels/decode_attention_body.inc"
#undef DECODE_RANGE_NAME
} // namespace

#if defined(__x86_64__) && defined(__AVX512F__)

namespace {

// How many keys ahead the loops ask for the next rows: the rows of one head are a few
// hundred bytes, one per cache row of every head, too short a run for the hardware's
// prefetcher to find.
constexpr int kAhead = 8;

inline void prefetchRow(const float* row, int floats)
{
    for (int e = 0; e < floats; e += 16)
        _mm_prefetch(reinterpret_cast<const char*>(row + e), _MM_HINT_T0);
}

// Head sizes of 16 x Lanes floats and Group query heads to a key-value head: each key row
// is held in registers once and serves every query row of the group, and each value row
// is read once, a piece of Piece registers at a time for every row of the group.
template <int Lanes, int Group> void rangeInRegisters(const DecodeRange& c)
{
    const AttentionShape& s = *c.shape;
    constexpr int hd = 16 * Lanes;
    // Accumulators of Group rows x Piece registers stay within sixteen.
    constexpr int Piece = Group * Lanes <= 16 ? Lanes : (16 / Group > 0 ? 16 / Group : 1);
    static_assert(Lanes % Piece == 0);
    const int64_t offset = s.keys - s.queries;
    const int64_t width = c.end - c.begin;
    const float* qBase = c.q + int64_t(c.kvHead) * Group * hd;
    const float* kBase = c.k + int64_t(c.kvHead) * hd;
    const float* vBase = c.v + int64_t(c.kvHead) * hd;
    auto seenBy = [&](int64_t i) {
        const int64_t last = s.causal ? std::min(c.end, offset + i + 1) : c.end;
        return std::max<int64_t>(0, last - c.begin);
    };
    for (int64_t i = 0; i < s.queries; ++i) {
        const int64_t seen = seenBy(i);
        const float* qi = qBase + i * s.qStride;
        for (int64_t j = 0; j < seen; ++j) {
            const float* key = kBase + (c.begin + j) * s.kvStride;
            if (j + kAhead < seen)
                prefetchRow(key + kAhead * s.kvStride, hd);
            __m512 kr[Lanes];
            for (int l = 0; l < Lanes; ++l)
                kr[l] = _mm512_loadu_ps(key + 16 * l);
            for (int g = 0; g < Group; ++g) {
                const float* qr = qi + g * hd;
                __m512 a = _mm512_mul_ps(kr[0], _mm512_loadu_ps(qr));
                for (int l = 1; l < Lanes; ++l)
                    a = _mm512_fmadd_ps(kr[l], _mm512_loadu_ps(qr + 16 * l), a);
                c.scores[(i * Group + g) * width + j] = c.scale * _mm512_reduce_add_ps(a);
            }
        }
    }
    const int64_t rows = s.queries * Group;
    weighScoreRows(c, rows, width, Group, seenBy);
    for (int64_t i = 0; i < s.queries; ++i) {
        const int64_t seen = seenBy(i);
        const float* p = c.scores + i * Group * width;
        for (int piece = 0; piece < Lanes; piece += Piece) {
            __m512 o[Group][Piece];
            for (int g = 0; g < Group; ++g)
                for (int l = 0; l < Piece; ++l)
                    o[g][l] = _mm512_setzero_ps();
            for (int64_t j = 0; j < seen; ++j) {
                const float* value = vBase + (c.begin + j) * s.kvStride + 16 * piece;
                if (j + kAhead < seen)
                    prefetchRow(value + kAhead * s.kvStride, 16 * Piece);
                __m512 vr[Piece];
                for (int l = 0; l < Piece; ++l)
                    vr[l] = _mm512_loadu_ps(value + 16 * l);
                for (int g = 0; g < Group; ++g) {
                    const __m512 w = _mm512_set1_ps(p[g * width + j]);
                    for (int l = 0; l < Piece; ++l)
                        o[g][l] = _mm512_fmadd_ps(w, vr[l], o[g][l]);
                }
            }
            for (int g = 0; g < Group; ++g)
                for (int l = 0; l < Piece; ++l)
                    _mm512_storeu_ps(c.out + (i * Group + g) * hd + 16 * (piece + l), o[g][l]);
        }
    }
}

template <int Lanes> bool byGroup(const DecodeRange& c)
{
    switch (c.shape->heads / c.shape->kvHeads) {
    case 1:
        rangeInRegisters<Lanes, 1>(c);
        return true;
    case 2:
        rangeInRegisters<Lanes, 2>(c);
        return true;
    case 4:
        rangeInRegisters<Lanes, 4>(c);
        return true;
    case 8:
        rangeInRegisters<Lanes, 8>(c);
        return true;
    default:
        return false;
    }
}

} // namespace

void decodeRangeAvx512(const DecodeRange& c)
{
    bool done = false;
    switch (c.shape->headDim) {
    case 64:
        done = byGroup<4>(c);
        break;
    case 128:
        done = byGroup<8>(c);
        break;
    case 256:
        done = byGroup<16>(c);
        break;
    default:
        break;
    }
    if (!done)
        decodeRangeGeneric512(c);
}

#else

void decodeRangeAvx512(const DecodeRange& c)
{
    decodeRangeGeneric512(c);
}

#endif

} // namespace tavik::vlm::kernels::detail

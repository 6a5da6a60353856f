// Compiled with the AVX-512 flags; only called when the active level is AVX-512 (and, for
// the VNNI loop, AVX512-VNNI) or higher.
#include "vlm/kernels/peak_rates.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VNNI__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#define TAVIK_HAVE_AVX512 1
#endif

#include <cstdint>
#include <stdexcept>
#include <type_traits>

namespace tavik::vlm::kernels::peak {

#ifdef TAVIK_HAVE_AVX512

namespace {
constexpr int kChains = 12;
} // namespace

#include "vlm/kernels/peak_loops.inc"

// Lanes 0 and 15 of the sums: enough that the loop cannot be dropped.
inline float firstAndLast(__m512 s)
{
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, s);
    return lanes[0] + lanes[15];
}

inline int32_t firstAndLast(__m512i s)
{
    alignas(64) int32_t lanes[16];
    _mm512_store_si512(lanes, s);
    return lanes[0] + lanes[15];
}

// Each chain starts from its own value: chains that start equal and take the same step
// are one computation, and GCC merges them into a single chain.
inline __m512i start(int i)
{
    return _mm512_set1_epi32(i);
}

inline __m512i addWords(__m512i a, __m512i b)
{
    return _mm512_add_epi32(a, b);
}

int64_t fmaLoopAvx512(int64_t iterations, float* sink)
{
    NoWeights none;
    const __m512 a = _mm512_set1_ps(0.999f), b = _mm512_set1_ps(1e-4f);
    *sink = firstAndLast(chainedSums<kChains, __m512>(
        iterations, none, [](int i) { return _mm512_set1_ps(float(i)); },
        [&](__m512 acc, NoWeights&, int) { return _mm512_fmadd_ps(acc, a, b); },
        [](__m512 u, __m512 v) { return _mm512_add_ps(u, v); }));
    return iterations * kChains * 16 * 2;
}

int64_t int8LoopAvx512(int64_t iterations, int32_t* sink)
{
    // The weights are read from memory, as the product reads its panel.
    Weights<int8_t, kChains, 64> weights;
    const __m512i x = _mm512_set1_epi8(3), ones = _mm512_set1_epi16(1);
    *sink = firstAndLast(chainedSums<kChains, __m512i>(
        iterations, weights, start,
        [&](__m512i acc, auto& w, int i) {
            return _mm512_add_epi32(acc, _mm512_madd_epi16(_mm512_maddubs_epi16(x, _mm512_load_si512(w.v[i])), ones));
        },
        addWords));
    return iterations * kChains * 64 * 2;
}

int64_t int8LoopAvx512Vnni(int64_t iterations, int32_t* sink)
{
    NoWeights none;
    const __m512i x = _mm512_set1_epi8(3), w = _mm512_set1_epi8(5);
    *sink = firstAndLast(chainedSums<kChains, __m512i>(
        iterations, none, start, [&](__m512i acc, NoWeights&, int) { return _mm512_dpbusd_epi32(acc, x, w); },
        addWords));
    return iterations * kChains * 64 * 2;
}

int64_t int16LoopAvx512(int64_t iterations, int32_t* sink)
{
    // 16-bit products without VNNI: vpmaddwd on weights read from memory, then an add.
    Weights<int16_t, kChains, 32> weights;
    const __m512i x = _mm512_set1_epi16(3);
    *sink = firstAndLast(chainedSums<kChains, __m512i>(
        iterations, weights, start,
        [&](__m512i acc, auto& w, int i) {
            return _mm512_add_epi32(acc, _mm512_madd_epi16(x, _mm512_load_si512(w.v[i])));
        },
        addWords));
    return iterations * kChains * 32 * 2;
}

int64_t int16LoopAvx512Vnni(int64_t iterations, int32_t* sink)
{
    NoWeights none;
    const __m512i x = _mm512_set1_epi16(3), w = _mm512_set1_epi16(5);
    *sink = firstAndLast(chainedSums<kChains, __m512i>(
        iterations, none, start, [&](__m512i acc, NoWeights&, int) { return _mm512_dpwssd_epi32(acc, x, w); },
        addWords));
    return iterations * kChains * 32 * 2;
}

#if defined(__AVX512BF16__)
int64_t bf16LoopAvx512(int64_t iterations, float* sink)
{
    NoWeights none;
    const __m512bh a = (__m512bh)_mm512_set1_epi16(0x3f80), b = (__m512bh)_mm512_set1_epi16(0x3c00);
    *sink = firstAndLast(chainedSums<kChains, __m512>(
        iterations, none, [](int i) { return _mm512_set1_ps(float(i)); },
        [&](__m512 acc, NoWeights&, int) { return _mm512_dpbf16_ps(acc, a, b); },
        [](__m512 u, __m512 v) { return _mm512_add_ps(u, v); }));
    return iterations * kChains * 32 * 2;
}
#else
int64_t bf16LoopAvx512(int64_t, float*)
{
    throw std::logic_error("built without AVX512-BF16");
}
#endif

#else

int64_t fmaLoopAvx512(int64_t, float*)
{
    throw std::logic_error("built without AVX-512");
}

int64_t int8LoopAvx512(int64_t, int32_t*)
{
    throw std::logic_error("built without AVX-512");
}

int64_t int8LoopAvx512Vnni(int64_t, int32_t*)
{
    throw std::logic_error("built without AVX-512");
}

int64_t int16LoopAvx512(int64_t, int32_t*)
{
    throw std::logic_error("built without AVX-512");
}

int64_t int16LoopAvx512Vnni(int64_t, int32_t*)
{
    throw std::logic_error("built without AVX-512");
}

int64_t bf16LoopAvx512(int64_t, float*)
{
    throw std::logic_error("built without AVX-512");
}

#endif

} // namespace tavik::vlm::kernels::peak

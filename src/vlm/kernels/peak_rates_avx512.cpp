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

namespace tavik::vlm::kernels::peak {

#ifdef TAVIK_HAVE_AVX512

namespace {
constexpr int kChains = 12;
} // namespace

int64_t fmaLoopAvx512(int64_t iterations, float* sink)
{
    __m512 acc[kChains];
    for (int i = 0; i < kChains; ++i)
        acc[i] = _mm512_set1_ps(float(i));
    const __m512 a = _mm512_set1_ps(0.999f), b = _mm512_set1_ps(1e-4f);
    for (int64_t it = 0; it < iterations; ++it)
#pragma GCC unroll 12
        for (int i = 0; i < kChains; ++i)
            acc[i] = _mm512_fmadd_ps(acc[i], a, b);
    __m512 s = acc[0];
    for (int i = 1; i < kChains; ++i)
        s = _mm512_add_ps(s, acc[i]);
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, s);
    *sink = lanes[0] + lanes[15];
    return iterations * kChains * 16 * 2;
}

int64_t int8LoopAvx512(int64_t iterations, int32_t* sink)
{
    // The weights are read from memory, as the product reads its panel, and only they are
    // "changed" each round: an asm statement on a vector of an array makes GCC keep the
    // whole array in memory, and the loop would measure its loads and stores.
    alignas(64) int8_t weights[kChains][64];
    for (int i = 0; i < kChains; ++i)
        for (int b = 0; b < 64; ++b)
            weights[i][b] = int8_t(i + 1);
    __m512i acc[kChains];
    for (int i = 0; i < kChains; ++i)
        acc[i] = _mm512_setzero_si512();
    const __m512i x = _mm512_set1_epi8(3), ones = _mm512_set1_epi16(1);
    for (int64_t it = 0; it < iterations; ++it) {
        asm volatile("" ::"r"(weights) : "memory");
#pragma GCC unroll 12
        for (int i = 0; i < kChains; ++i) {
            const __m512i w = _mm512_load_si512(weights[i]);
            acc[i] = _mm512_add_epi32(acc[i], _mm512_madd_epi16(_mm512_maddubs_epi16(x, w), ones));
        }
    }
    __m512i s = acc[0];
    for (int i = 1; i < kChains; ++i)
        s = _mm512_add_epi32(s, acc[i]);
    alignas(64) int32_t lanes[16];
    _mm512_store_si512(lanes, s);
    *sink = lanes[0] + lanes[15];
    return iterations * kChains * 64 * 2;
}

int64_t int8LoopAvx512Vnni(int64_t iterations, int32_t* sink)
{
    __m512i acc[kChains];
    for (int i = 0; i < kChains; ++i)
        acc[i] = _mm512_setzero_si512();
    const __m512i x = _mm512_set1_epi8(3), w = _mm512_set1_epi8(5);
    for (int64_t it = 0; it < iterations; ++it)
#pragma GCC unroll 12
        for (int i = 0; i < kChains; ++i)
            acc[i] = _mm512_dpbusd_epi32(acc[i], x, w);
    __m512i s = acc[0];
    for (int i = 1; i < kChains; ++i)
        s = _mm512_add_epi32(s, acc[i]);
    alignas(64) int32_t lanes[16];
    _mm512_store_si512(lanes, s);
    *sink = lanes[0] + lanes[15];
    return iterations * kChains * 64 * 2;
}

int64_t int16LoopAvx512(int64_t iterations, int32_t* sink)
{
    // 16-bit products without VNNI: vpmaddwd on weights read from memory, then an add.
    alignas(64) int16_t weights[kChains][32];
    for (int i = 0; i < kChains; ++i)
        for (int b = 0; b < 32; ++b)
            weights[i][b] = int16_t(i + 1);
    __m512i acc[kChains];
    for (int i = 0; i < kChains; ++i)
        acc[i] = _mm512_setzero_si512();
    const __m512i x = _mm512_set1_epi16(3);
    for (int64_t it = 0; it < iterations; ++it) {
        asm volatile("" ::"r"(weights) : "memory");
#pragma GCC unroll 12
        for (int i = 0; i < kChains; ++i)
            acc[i] = _mm512_add_epi32(acc[i], _mm512_madd_epi16(x, _mm512_load_si512(weights[i])));
    }
    __m512i s = acc[0];
    for (int i = 1; i < kChains; ++i)
        s = _mm512_add_epi32(s, acc[i]);
    alignas(64) int32_t lanes[16];
    _mm512_store_si512(lanes, s);
    *sink = lanes[0] + lanes[15];
    return iterations * kChains * 32 * 2;
}

int64_t int16LoopAvx512Vnni(int64_t iterations, int32_t* sink)
{
    __m512i acc[kChains];
    for (int i = 0; i < kChains; ++i)
        acc[i] = _mm512_setzero_si512();
    const __m512i x = _mm512_set1_epi16(3), w = _mm512_set1_epi16(5);
    for (int64_t it = 0; it < iterations; ++it)
#pragma GCC unroll 12
        for (int i = 0; i < kChains; ++i)
            acc[i] = _mm512_dpwssd_epi32(acc[i], x, w);
    __m512i s = acc[0];
    for (int i = 1; i < kChains; ++i)
        s = _mm512_add_epi32(s, acc[i]);
    alignas(64) int32_t lanes[16];
    _mm512_store_si512(lanes, s);
    *sink = lanes[0] + lanes[15];
    return iterations * kChains * 32 * 2;
}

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

#endif

} // namespace tavik::vlm::kernels::peak

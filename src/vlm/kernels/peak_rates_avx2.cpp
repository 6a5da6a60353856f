// Compiled with the AVX2 and FMA flags; only called when the active level is AVX2 or higher.
#include "vlm/kernels/peak_rates.h"

#if defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define TAVIK_HAVE_AVX2 1
#endif

#include <cstdint>
#include <stdexcept>

namespace tavik::vlm::kernels::peak {

#ifdef TAVIK_HAVE_AVX2

namespace {
// Independent chains: more than the multiply-add's latency times its issue rate (4 x 2 on
// current cores), so that the pipes, not the chains, set the rate.
constexpr int kChains = 12;
// The integer loop holds a weight register beside each sum, and AVX2 has 16 registers:
// twelve of each would spill to memory every round and measure the spills. Each chain
// waits only on its one-cycle add, so six keep the multiply pipes busy.
constexpr int kIntChains = 6;
} // namespace

int64_t fmaLoopAvx2(int64_t iterations, float* sink)
{
    __m256 acc[kChains];
    for (int i = 0; i < kChains; ++i)
        acc[i] = _mm256_set1_ps(float(i));
    __m256 a = _mm256_set1_ps(0.999f), b = _mm256_set1_ps(1e-4f);
    for (int64_t it = 0; it < iterations; ++it) {
#pragma GCC unroll 12
        for (int i = 0; i < kChains; ++i)
            acc[i] = _mm256_fmadd_ps(acc[i], a, b);
    }
    __m256 s = acc[0];
    for (int i = 1; i < kChains; ++i)
        s = _mm256_add_ps(s, acc[i]);
    *sink = _mm256_cvtss_f32(s);
    return iterations * kChains * 8 * 2;
}

int64_t int8LoopAvx2(int64_t iterations, int32_t* sink)
{
    // What the integer product's inner loop does per 32 bytes of weights: unsigned input
    // bytes times signed weight bytes (read from memory, as the product reads its panel)
    // into 16-bit pair sums (vpmaddubsw), those into 32-bit sums (vpmaddwd by ones), added
    // to the accumulator. Named sums, not an array, and the weights in memory: sixteen
    // registers cannot hold a weight beside each sum, and GCC keeps an array of vectors in
    // memory, so either way the loop would measure spills.
    static_assert(kIntChains == 6);
    alignas(32) int8_t weights[kIntChains][32];
    for (int i = 0; i < kIntChains; ++i)
        for (int b = 0; b < 32; ++b)
            weights[i][b] = int8_t(i + 1);
    const auto w = [&](int i) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(weights[i])); };
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0;
    const __m256i x = _mm256_set1_epi8(3), ones = _mm256_set1_epi16(1);
    const auto step = [&](__m256i acc, int i) {
        return _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_maddubs_epi16(x, w(i)), ones));
    };
    for (int64_t it = 0; it < iterations; ++it) {
        // The weights "change" every round, as they do in the product, so that the
        // compiler cannot hoist the products out of the loop (no instruction results).
        asm volatile("" ::"r"(weights) : "memory");
        a0 = step(a0, 0);
        a1 = step(a1, 1);
        a2 = step(a2, 2);
        a3 = step(a3, 3);
        a4 = step(a4, 4);
        a5 = step(a5, 5);
    }
    const __m256i s = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_add_epi32(a0, a1), _mm256_add_epi32(a2, a3)), _mm256_add_epi32(a4, a5));
    *sink = _mm256_cvtsi256_si32(s);
    return iterations * kIntChains * 32 * 2;
}

int64_t int16LoopAvx2(int64_t iterations, int32_t* sink)
{
    // What the 16-bit product does per 32 bytes of weight words: signed words times signed
    // words, adjacent pairs summed into 32 bits (vpmaddwd), added to the accumulator; as in
    // the 8-bit loop, the weights come from memory and the sums are named registers. Each
    // instruction does half the products of the 8-bit loop's pair, so where the multiplying
    // pipes bound both, the two peaks in operations a second are alike.
    static_assert(kIntChains == 6);
    alignas(32) int16_t weights[kIntChains][16];
    for (int i = 0; i < kIntChains; ++i)
        for (int b = 0; b < 16; ++b)
            weights[i][b] = int16_t(i + 1);
    const auto w = [&](int i) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(weights[i])); };
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0;
    const __m256i x = _mm256_set1_epi16(3);
    const auto step = [&](__m256i acc, int i) { return _mm256_add_epi32(acc, _mm256_madd_epi16(x, w(i))); };
    for (int64_t it = 0; it < iterations; ++it) {
        asm volatile("" ::"r"(weights) : "memory");
        a0 = step(a0, 0);
        a1 = step(a1, 1);
        a2 = step(a2, 2);
        a3 = step(a3, 3);
        a4 = step(a4, 4);
        a5 = step(a5, 5);
    }
    const __m256i s = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_add_epi32(a0, a1), _mm256_add_epi32(a2, a3)), _mm256_add_epi32(a4, a5));
    *sink = _mm256_cvtsi256_si32(s);
    return iterations * kIntChains * 16 * 2;
}

#else

int64_t fmaLoopAvx2(int64_t, float*)
{
    throw std::logic_error("built without AVX2");
}

int64_t int8LoopAvx2(int64_t, int32_t*)
{
    throw std::logic_error("built without AVX2");
}

int64_t int16LoopAvx2(int64_t, int32_t*)
{
    throw std::logic_error("built without AVX2");
}

#endif

} // namespace tavik::vlm::kernels::peak

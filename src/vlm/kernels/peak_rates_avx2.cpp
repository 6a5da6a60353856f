// Compiled with the AVX2 and FMA flags; only called when the active level is AVX2 or higher.
#include "vlm/kernels/peak_rates.h"

#if defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define TAVIK_HAVE_AVX2 1
#endif

#include <cstdint>
#include <stdexcept>
#include <type_traits>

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

#include "vlm/kernels/peak_loops.inc"

int64_t fmaLoopAvx2(int64_t iterations, float* sink)
{
    NoWeights none;
    const __m256 a = _mm256_set1_ps(0.999f), b = _mm256_set1_ps(1e-4f);
    const __m256 s = chainedSums<kChains, __m256>(
        iterations, none, [](int i) { return _mm256_set1_ps(float(i)); },
        [&](__m256 acc, NoWeights&, int) { return _mm256_fmadd_ps(acc, a, b); },
        [](__m256 u, __m256 v) { return _mm256_add_ps(u, v); });
    *sink = _mm256_cvtss_f32(s);
    return iterations * kChains * 8 * 2;
}

int64_t int8LoopAvx2(int64_t iterations, int32_t* sink)
{
    // What the integer product's inner loop does per 32 bytes of weights: unsigned input
    // bytes times signed weight bytes (read from memory, as the product reads its panel)
    // into 16-bit pair sums (vpmaddubsw), those into 32-bit sums (vpmaddwd by ones), added
    // to the accumulator. Sixteen registers cannot hold a weight beside each sum, so the
    // weights come from memory.
    Weights<int8_t, kIntChains, 32> weights;
    const __m256i x = _mm256_set1_epi8(3), ones = _mm256_set1_epi16(1);
    const __m256i s = chainedSums<kIntChains, __m256i>(
        iterations, weights, [](int i) { return _mm256_set1_epi32(i); },
        [&](__m256i acc, auto& w, int i) {
            const __m256i wi = _mm256_load_si256(reinterpret_cast<const __m256i*>(w.v[i]));
            return _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_maddubs_epi16(x, wi), ones));
        },
        [](__m256i u, __m256i v) { return _mm256_add_epi32(u, v); });
    *sink = _mm256_cvtsi256_si32(s);
    return iterations * kIntChains * 32 * 2;
}

int64_t int16LoopAvx2(int64_t iterations, int32_t* sink)
{
    // What the 16-bit product does per 32 bytes of weight words: signed words times signed
    // words, adjacent pairs summed into 32 bits (vpmaddwd), added to the accumulator; as in
    // the 8-bit loop, the weights come from memory. Each instruction does half the products
    // of the 8-bit loop's pair, so where the multiplying pipes bound both, the two peaks in
    // operations a second are alike.
    Weights<int16_t, kIntChains, 16> weights;
    const __m256i x = _mm256_set1_epi16(3);
    const __m256i s = chainedSums<kIntChains, __m256i>(
        iterations, weights, [](int i) { return _mm256_set1_epi32(i); },
        [&](__m256i acc, auto& w, int i) {
            return _mm256_add_epi32(
                acc, _mm256_madd_epi16(x, _mm256_load_si256(reinterpret_cast<const __m256i*>(w.v[i]))));
        },
        [](__m256i u, __m256i v) { return _mm256_add_epi32(u, v); });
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

// Compiled with -mavx2 -mfma; only called on the AVX2 level.
#include "vlm/kernels/quant_gemm.h"

#if defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define TAVIK_HAVE_AVX2 1
#define TAVIK_AVX_VNNI_BODY 0
#endif

#include <algorithm>
#include <cstring>
#include <utility>

namespace tavik::vlm::kernels::int8gemm {

#ifdef TAVIK_HAVE_AVX2

#include "vlm/kernels/largest_magnitude_avx2.inc"
#include "vlm/kernels/quant_gemm_avx2_body.inc"

namespace {

int32_t sumOf(__m256i v)
{
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
    return _mm_cvtsi128_si32(s);
}

#include "vlm/kernels/quant_gemm_input_rows.inc"

} // namespace

// The rounding of quantiseRowsAvx512, eight inputs at a time: the same products, the same
// rounding to nearest (even), so both levels give the same codes.
void quantiseRowsAvx2(const float* x, int64_t r0, int64_t r1, Int8Inputs& out)
{
    const int gs = out.groupSize;
    const bool wide = out.wide;
    const int64_t perStep = wide ? 2 : 4;
    layInputRows(x, r0, r1, out, [&](const float* xg, int8_t* codes, float range) {
        const float largest = largestMagnitude(xg, gs);
        const __m256 inverse = _mm256_set1_ps(largest > 0 ? range / largest : 0.0f);
        __m256i total = _mm256_setzero_si256();
        for (int k = 0; k < gs; k += 8) {
            // The default rounding mode: to nearest, ties to even.
            const __m256i q = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(xg + k), inverse));
            total = _mm256_add_epi32(total, q);
            // Eight codes fill two steps of four bytes, or four of two words.
            int8_t* dst = codes + k / perStep * 64;
            const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
            alignas(16) int32_t pieces[4];
            if (wide)
                _mm_store_si128(reinterpret_cast<__m128i*>(pieces), words);
            else
                _mm_store_si128(reinterpret_cast<__m128i*>(pieces), _mm_packs_epi16(words, words));
            for (int u = 0; u < 8 / perStep; ++u)
                std::memcpy(dst + u * 64, &pieces[u], 4);
        }
        return std::pair<float, int32_t>(largest, sumOf(total));
    });
}

void taskAvx2(const QuantMatrix& m, const Int8Inputs& x, int64_t c0, int64_t n, int64_t b0, int64_t b1,
    const float* bias, float* y, int64_t ldy)
{
    runTask(m, x, c0, n, b0, b1, bias, y, ldy);
}

#else

void quantiseRowsAvx2(const float*, int64_t, int64_t, Int8Inputs&)
{
}

void taskAvx2(const QuantMatrix&, const Int8Inputs&, int64_t, int64_t, int64_t, int64_t, const float*, float*, int64_t)
{
}

#endif

} // namespace tavik::vlm::kernels::int8gemm

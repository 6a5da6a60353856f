// Compiled with -mavx2 -mfma; only called after avx2Available() said yes.
#include "vlm/kernels/quant_kernels.h"

#if defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define TAVIK_HAVE_AVX2 1
#endif

namespace tavik::vlm::kernels {

#ifdef TAVIK_HAVE_AVX2

namespace {

inline float hsum(__m256 v)
{
    __m128 lo = _mm256_castps256_ps128(v);
    __m128 hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    lo = _mm_add_ps(lo, _mm_movehl_ps(lo, lo));
    lo = _mm_add_ss(lo, _mm_shuffle_ps(lo, lo, 1));
    return _mm_cvtss_f32(lo);
}

// Eight 8-bit values as floats.
inline __m256 load8x8(const uint8_t* q)
{
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q))));
}

// Eight 4-bit values (one 32-bit word) as floats.
inline __m256 load8x4(const uint8_t* q)
{
    uint32_t word;
    __builtin_memcpy(&word, q, 4);
    const __m256i shifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
    const __m256i v = _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(int(word)), shifts), _mm256_set1_epi32(15));
    return _mm256_cvtepi32_ps(v);
}

template <int Bits>
void rows(const QuantMatrix& m, const float* x, const float* xGroupSums, int64_t r0, int64_t r1, float* y)
{
    const int64_t groups = m.groups();
    const int gs = m.groupSize;
    const bool bf16 = m.scales.dtype == DType::BF16 && m.biases.dtype == DType::BF16;
    for (int64_t r = r0; r < r1; ++r) {
        const uint8_t* row = m.packed + r * m.rowBytes();
        const int64_t p0 = r * groups;
        __m256 acc = _mm256_setzero_ps();
        float biasTotal = 0;
        for (int64_t g = 0; g < groups; ++g) {
            const float* xg = x + g * gs;
            const uint8_t* qg = row + g * gs * Bits / 8;
            __m256 d0 = _mm256_setzero_ps();
            __m256 d1 = _mm256_setzero_ps();
            // Streaming one row per core is latency-bound; asking early for data a few
            // groups ahead keeps more cache lines in flight.
            _mm_prefetch(reinterpret_cast<const char*>(qg) + 2048, _MM_HINT_T0);
            int k = 0;
            for (; k + 16 <= gs; k += 16) {
                if constexpr (Bits == 8) {
                    d0 = _mm256_fmadd_ps(load8x8(qg + k), _mm256_loadu_ps(xg + k), d0);
                    d1 = _mm256_fmadd_ps(load8x8(qg + k + 8), _mm256_loadu_ps(xg + k + 8), d1);
                } else {
                    d0 = _mm256_fmadd_ps(load8x4(qg + k / 2), _mm256_loadu_ps(xg + k), d0);
                    d1 = _mm256_fmadd_ps(load8x4(qg + k / 2 + 4), _mm256_loadu_ps(xg + k + 8), d1);
                }
            }
            for (; k < gs; k += 8) {
                if constexpr (Bits == 8)
                    d0 = _mm256_fmadd_ps(load8x8(qg + k), _mm256_loadu_ps(xg + k), d0);
                else
                    d0 = _mm256_fmadd_ps(load8x4(qg + k / 2), _mm256_loadu_ps(xg + k), d0);
            }
            float scale, bias;
            if (bf16) {
                scale = bf16ToFloat(static_cast<const uint16_t*>(m.scales.data)[p0 + g]);
                bias = bf16ToFloat(static_cast<const uint16_t*>(m.biases.data)[p0 + g]);
            } else {
                scale = floatAt(m.scales, p0 + g);
                bias = floatAt(m.biases, p0 + g);
            }
            acc = _mm256_fmadd_ps(_mm256_set1_ps(scale), _mm256_add_ps(d0, d1), acc);
            biasTotal += bias * xGroupSums[g];
        }
        y[r - r0] = hsum(acc) + biasTotal;
    }
}

} // namespace

void quantMatVecAvx2(const QuantMatrix& m, const float* x, const float* xGroupSums, int64_t r0, int64_t r1, float* y)
{
    if (m.groupSize % 8 != 0 || (m.bits != 8 && m.bits != 4)) {
        quantMatVecPortable(m, x, xGroupSums, r0, r1, y);
        return;
    }
    if (m.bits == 8)
        rows<8>(m, x, xGroupSums, r0, r1, y);
    else
        rows<4>(m, x, xGroupSums, r0, r1, y);
}

#else

void quantMatVecAvx2(const QuantMatrix& m, const float* x, const float* xGroupSums, int64_t r0, int64_t r1, float* y)
{
    quantMatVecPortable(m, x, xGroupSums, r0, r1, y);
}

#endif

} // namespace tavik::vlm::kernels

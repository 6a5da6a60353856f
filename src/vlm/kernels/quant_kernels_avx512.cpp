// Compiled with the AVX-512 flags (F, BW, VL, DQ, VNNI); only called when activeIsa() says so.
#include "vlm/kernels/quant_kernels.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VNNI__)
// GCC 12 warns inside its own AVX-512 headers (the undefined upper halves of casts and
// reductions) as if they were our variables.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#define TAVIK_HAVE_AVX512 1
#endif

namespace tavik::vlm::kernels {

#ifdef TAVIK_HAVE_AVX512

namespace {

inline void groupParams(const QuantMatrix& m, bool bf16, int64_t i, float& scale, float& bias)
{
    if (bf16) {
        scale = bf16ToFloat(static_cast<const uint16_t*>(m.scales.data)[i]);
        bias = bf16ToFloat(static_cast<const uint16_t*>(m.biases.data)[i]);
    } else {
        scale = floatAt(m.scales, i);
        bias = floatAt(m.biases, i);
    }
}

// Sixteen 8-bit codes as floats.
inline __m512 load16x8(const uint8_t* q)
{
    return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))));
}

// Sixteen 4-bit codes (eight bytes, low nibble first) as bytes in order.
inline __m128i nibbles16(const uint8_t* q)
{
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
    const __m128i mask = _mm_set1_epi8(15);
    return _mm_unpacklo_epi8(_mm_and_si128(v, mask), _mm_and_si128(_mm_srli_epi16(v, 4), mask));
}

inline __m512 load16x4(const uint8_t* q)
{
    return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(nibbles16(q)));
}

// Sixty-four 4-bit codes (32 bytes) as bytes in order.
inline __m512i nibbles64(const uint8_t* q)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i mask = _mm256_set1_epi8(15);
    const __m256i lo = _mm256_and_si256(v, mask);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), mask);
    // Unpacking works within 128-bit lanes: a holds codes 0-15 and 32-47, b 16-31 and 48-63.
    const __m256i a = _mm256_unpacklo_epi8(lo, hi);
    const __m256i b = _mm256_unpackhi_epi8(lo, hi);
    return _mm512_inserti64x4(
        _mm512_castsi256_si512(_mm256_permute2x128_si256(a, b, 0x20)), _mm256_permute2x128_si256(a, b, 0x31), 1);
}

// Thirty-two 4-bit codes (16 bytes) as bytes in order.
inline __m256i nibbles32(const uint8_t* q)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i mask = _mm_set1_epi8(15);
    const __m128i lo = _mm_and_si128(v, mask);
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), mask);
    return _mm256_set_m128i(_mm_unpackhi_epi8(lo, hi), _mm_unpacklo_epi8(lo, hi));
}

// How far ahead of the group it multiplies a row kernel asks for weight data: one thread
// streams its rows with a few cache lines in flight, and 4 KB ahead kept more of them in
// flight than 2 KB (bench_qwen3vl decoded faster).
constexpr int kPrefetchAhead = 4096;

template <int Bits>
void floatRows(const QuantMatrix& m, const float* x, const float* xGroupSums, int64_t r0, int64_t r1, float* y)
{
    const int64_t groups = m.groups();
    const int gs = m.groupSize;
    const bool bf16 = m.scales.dtype == DType::BF16 && m.biases.dtype == DType::BF16;
    for (int64_t r = r0; r < r1; ++r) {
        const uint8_t* row = m.packed + r * m.rowBytes();
        const int64_t p0 = r * groups;
        __m512 acc = _mm512_setzero_ps();
        float biasTotal = 0;
        for (int64_t g = 0; g < groups; ++g) {
            const float* xg = x + g * gs;
            const uint8_t* qg = row + g * gs * Bits / 8;
            __m512 d0 = _mm512_setzero_ps();
            __m512 d1 = _mm512_setzero_ps();
            _mm_prefetch(reinterpret_cast<const char*>(qg) + kPrefetchAhead, _MM_HINT_T0);
            int k = 0;
            for (; k + 32 <= gs; k += 32) {
                if constexpr (Bits == 8) {
                    d0 = _mm512_fmadd_ps(load16x8(qg + k), _mm512_loadu_ps(xg + k), d0);
                    d1 = _mm512_fmadd_ps(load16x8(qg + k + 16), _mm512_loadu_ps(xg + k + 16), d1);
                } else {
                    d0 = _mm512_fmadd_ps(load16x4(qg + k / 2), _mm512_loadu_ps(xg + k), d0);
                    d1 = _mm512_fmadd_ps(load16x4(qg + k / 2 + 8), _mm512_loadu_ps(xg + k + 16), d1);
                }
            }
            if (k < gs) {
                if constexpr (Bits == 8)
                    d0 = _mm512_fmadd_ps(load16x8(qg + k), _mm512_loadu_ps(xg + k), d0);
                else
                    d0 = _mm512_fmadd_ps(load16x4(qg + k / 2), _mm512_loadu_ps(xg + k), d0);
            }
            float scale, bias;
            groupParams(m, bf16, p0 + g, scale, bias);
            acc = _mm512_fmadd_ps(_mm512_set1_ps(scale), _mm512_add_ps(d0, d1), acc);
            biasTotal += bias * xGroupSums[g];
        }
        y[r - r0] = _mm512_reduce_add_ps(acc) + biasTotal;
    }
}

template <int Bits, bool TwoLevels>
void int8Rows(const QuantMatrix& m, const Int8Rows& in, int64_t r0, int64_t r1, float* y)
{
    const int64_t groups = m.groups();
    const int gs = m.groupSize;
    const bool bf16 = m.scales.dtype == DType::BF16 && m.biases.dtype == DType::BF16;
    const int8_t* codes = in.codes.data();
    const int8_t* residual = in.residual.data();
    for (int64_t r = r0; r < r1; ++r) {
        const uint8_t* row = m.packed + r * m.rowBytes();
        const int64_t p0 = r * groups;
        __m512 acc = _mm512_setzero_ps();
        float biasTotal = 0;
        for (int64_t g = 0; g < groups; ++g) {
            const int8_t* xg = codes + g * gs;
            const int8_t* rg = TwoLevels ? residual + g * gs : nullptr;
            const uint8_t* qg = row + g * gs * Bits / 8;
            _mm_prefetch(reinterpret_cast<const char*>(qg) + kPrefetchAhead, _MM_HINT_T0);
            __m512i dot = _mm512_setzero_si512();
            __m512i rest = _mm512_setzero_si512();
            int k = 0;
            for (; k + 64 <= gs; k += 64) {
                __m512i w;
                if constexpr (Bits == 8)
                    w = _mm512_loadu_si512(qg + k);
                else
                    w = nibbles64(qg + k / 2);
                dot = _mm512_dpbusd_epi32(dot, w, _mm512_loadu_si512(xg + k));
                if constexpr (TwoLevels)
                    rest = _mm512_dpbusd_epi32(rest, w, _mm512_loadu_si512(rg + k));
            }
            if (k < gs) {
                __m256i w;
                if constexpr (Bits == 8)
                    w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(qg + k));
                else
                    w = nibbles32(qg + k / 2);
                const __m256i d = _mm256_dpbusd_epi32(
                    _mm256_setzero_si256(), w, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xg + k)));
                dot = _mm512_add_epi32(dot, _mm512_zextsi256_si512(d));
                if constexpr (TwoLevels) {
                    const __m256i e = _mm256_dpbusd_epi32(
                        _mm256_setzero_si256(), w, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rg + k)));
                    rest = _mm512_add_epi32(rest, _mm512_zextsi256_si512(e));
                }
            }
            float scale, bias;
            groupParams(m, bf16, p0 + g, scale, bias);
            acc = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot), _mm512_set1_ps(scale * in.scales[size_t(g)]), acc);
            if constexpr (TwoLevels)
                acc = _mm512_fmadd_ps(
                    _mm512_cvtepi32_ps(rest), _mm512_set1_ps(scale * in.residualScales[size_t(g)]), acc);
            biasTotal += bias * in.sums[size_t(g)];
        }
        y[r - r0] = _mm512_reduce_add_ps(acc) + biasTotal;
    }
}

} // namespace

void quantMatVecAvx512(const QuantMatrix& m, const float* x, const float* xGroupSums, int64_t r0, int64_t r1, float* y)
{
    if (m.groupSize % 16 != 0 || (m.bits != 8 && m.bits != 4)) {
        quantMatVecPortable(m, x, xGroupSums, r0, r1, y);
        return;
    }
    if (m.bits == 8)
        floatRows<8>(m, x, xGroupSums, r0, r1, y);
    else
        floatRows<4>(m, x, xGroupSums, r0, r1, y);
}

void quantMatVecVnni(const QuantMatrix& m, const Int8Rows& x, int64_t r0, int64_t r1, float* y)
{
    if (m.groupSize % 32 != 0 || (m.bits != 8 && m.bits != 4)) {
        quantMatVecInt8Portable(m, x, r0, r1, y);
        return;
    }
    const bool two = !x.residual.empty();
    if (m.bits == 8)
        two ? int8Rows<8, true>(m, x, r0, r1, y) : int8Rows<8, false>(m, x, r0, r1, y);
    else
        two ? int8Rows<4, true>(m, x, r0, r1, y) : int8Rows<4, false>(m, x, r0, r1, y);
}

bool roundRowOnceAvx512(const float* x, int64_t cols, int groupSize, int8_t* codes, float* scales, float* sums)
{
    if (groupSize % 16 != 0)
        return false;
    const __m512 limit = _mm512_set1_ps(127.0f);
    const __m512 negativeLimit = _mm512_set1_ps(-127.0f);
    for (int64_t g = 0; g < cols / groupSize; ++g) {
        const float* xg = x + g * groupSize;
        __m512 top = _mm512_setzero_ps();
        for (int k = 0; k < groupSize; k += 16)
            top = _mm512_max_ps(top, _mm512_abs_ps(_mm512_loadu_ps(xg + k)));
        const float largest = _mm512_reduce_max_ps(top);
        const __m512 inverse = _mm512_set1_ps(largest > 0 ? 127.0f / largest : 0.0f);
        __m512i total = _mm512_setzero_si512();
        for (int k = 0; k < groupSize; k += 16) {
            const __m512 v
                = _mm512_max_ps(_mm512_min_ps(_mm512_mul_ps(_mm512_loadu_ps(xg + k), inverse), limit), negativeLimit);
            // Rounded to nearest, ties to even, as lrint does in the default rounding mode.
            const __m512i q = _mm512_cvt_roundps_epi32(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            total = _mm512_add_epi32(total, q);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + g * groupSize + k), _mm512_cvtsepi32_epi8(q));
        }
        scales[g] = largest / 127.0f;
        sums[g] = scales[g] * float(_mm512_reduce_add_epi32(total));
    }
    return true;
}

#else

void quantMatVecAvx512(const QuantMatrix& m, const float* x, const float* xGroupSums, int64_t r0, int64_t r1, float* y)
{
    quantMatVecPortable(m, x, xGroupSums, r0, r1, y);
}

void quantMatVecVnni(const QuantMatrix& m, const Int8Rows& x, int64_t r0, int64_t r1, float* y)
{
    quantMatVecInt8Portable(m, x, r0, r1, y);
}

bool roundRowOnceAvx512(const float*, int64_t, int, int8_t*, float*, float*)
{
    return false;
}

#endif

} // namespace tavik::vlm::kernels

// Compiled with the AVX-512 flags (F, BW, VL, DQ, VNNI); only called when activeIsa() says so.
#include "vlm/kernels/quant_kernels.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VNNI__)
// GCC 12 warns inside its own AVX-512 headers (the undefined upper halves of casts and
// reductions) as if they were our variables.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#define TAVIK_HAVE_AVX512 1
#endif

namespace tavik::vlm::kernels {

#ifdef TAVIK_HAVE_AVX512

namespace {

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

// Scales or biases of groups [i, i + n), n at most 16, as floats (lanes from n on zero).
inline __m512 groupParams16(const TensorView& t, int64_t i, int n)
{
    const __mmask16 mask = __mmask16((1u << n) - 1);
    if (t.dtype == DType::F32)
        return _mm512_maskz_loadu_ps(mask, static_cast<const float*>(t.data) + i);
    const __m256i half = _mm256_maskz_loadu_epi16(mask, static_cast<const uint16_t*>(t.data) + i);
    if (t.dtype == DType::F16)
        return _mm512_cvtph_ps(half);
    return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(half), 16));
}

// The row kernels are bound by their instructions as much as by memory (a thread must
// stream about 24 GB/s for eight of them to reach the machine's read rate), so the group
// parameters go sixteen groups at a time: one vector load of scales and one of biases,
// the biases times the input's group sums in a vector, and each group's scale broadcast
// from a small array straight into its multiply-add, instead of scalar loads, conversions
// and broadcasts per group (with them the integer kernel ran at two thirds of its rate on
// rows in the cache). Two accumulators alternate over the groups so that one chain of
// multiply-adds does not hold the next group.

// Groups 0 .. n - 1 through step(j, acc), even ones into acc0 and odd ones into acc1.
template <class Step> inline void alternate(int n, const Step& step, __m512& acc0, __m512& acc1)
{
    int j = 0;
    for (; j + 2 <= n; j += 2) {
        acc0 = step(j, acc0);
        acc1 = step(j + 1, acc1);
    }
    if (j < n)
        acc0 = step(j, acc0);
}

template <int Bits> inline __m512 floatGroupDot(const uint8_t* qg, const float* xg, int gs)
{
    __m512 d0 = _mm512_setzero_ps();
    __m512 d1 = _mm512_setzero_ps();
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
    return _mm512_add_ps(d0, d1);
}

template <int Bits> float floatRow(const QuantMatrix& m, const float* x, const float* xGroupSums, int64_t r)
{
    const int64_t groups = m.groups();
    const int gs = m.groupSize;
    const uint8_t* row = m.packed + r * m.rowBytes();
    __m512 acc0 = _mm512_setzero_ps(), acc1 = _mm512_setzero_ps();
    __m512 biasAcc = _mm512_setzero_ps();
    alignas(64) float scale[16];
    for (int64_t g0 = 0; g0 < groups; g0 += 16) {
        const int n = int(std::min<int64_t>(16, groups - g0));
        const __mmask16 mask = __mmask16((1u << n) - 1);
        _mm512_store_ps(scale, groupParams16(m.scales, r * groups + g0, n));
        biasAcc = _mm512_fmadd_ps(
            groupParams16(m.biases, r * groups + g0, n), _mm512_maskz_loadu_ps(mask, xGroupSums + g0), biasAcc);
        auto step = [&](int j, __m512 acc) {
            const int64_t g = g0 + j;
            const uint8_t* qg = row + g * gs * Bits / 8;
            _mm_prefetch(reinterpret_cast<const char*>(qg) + kPrefetchAhead, _MM_HINT_T0);
            return _mm512_fmadd_ps(_mm512_set1_ps(scale[j]), floatGroupDot<Bits>(qg, x + g * gs, gs), acc);
        };
        alternate(n, step, acc0, acc1);
    }
    return _mm512_reduce_add_ps(_mm512_add_ps(acc0, acc1)) + _mm512_reduce_add_ps(biasAcc);
}

// The integer dot products of one group of a row with the input's codes and, with two
// levels, its residual codes.
template <int Bits, bool TwoLevels>
inline void int8GroupDots(const uint8_t* qg, const int8_t* xg, const int8_t* rg, int gs, __m512i& dot, __m512i& rest)
{
    dot = _mm512_setzero_si512();
    rest = _mm512_setzero_si512();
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
}

template <int Bits, bool TwoLevels> float int8Row(const QuantMatrix& m, const Int8Rows& in, int64_t r)
{
    const int64_t groups = m.groups();
    const int gs = m.groupSize;
    const uint8_t* row = m.packed + r * m.rowBytes();
    const int8_t* codes = in.codes.data();
    const int8_t* residual = in.residual.data();
    __m512 acc0 = _mm512_setzero_ps(), acc1 = _mm512_setzero_ps();
    __m512 biasAcc = _mm512_setzero_ps();
    alignas(64) float scale[16], restScale[16];
    for (int64_t g0 = 0; g0 < groups; g0 += 16) {
        const int n = int(std::min<int64_t>(16, groups - g0));
        const __mmask16 mask = __mmask16((1u << n) - 1);
        const __m512 weightScale = groupParams16(m.scales, r * groups + g0, n);
        _mm512_store_ps(scale, _mm512_mul_ps(weightScale, _mm512_maskz_loadu_ps(mask, in.scales.data() + g0)));
        if constexpr (TwoLevels)
            _mm512_store_ps(
                restScale, _mm512_mul_ps(weightScale, _mm512_maskz_loadu_ps(mask, in.residualScales.data() + g0)));
        biasAcc = _mm512_fmadd_ps(
            groupParams16(m.biases, r * groups + g0, n), _mm512_maskz_loadu_ps(mask, in.sums.data() + g0), biasAcc);
        auto step = [&](int j, __m512 acc) {
            const int64_t g = g0 + j;
            const uint8_t* qg = row + g * gs * Bits / 8;
            _mm_prefetch(reinterpret_cast<const char*>(qg) + kPrefetchAhead, _MM_HINT_T0);
            __m512i dot, rest;
            int8GroupDots<Bits, TwoLevels>(qg, codes + g * gs, TwoLevels ? residual + g * gs : nullptr, gs, dot, rest);
            acc = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot), _mm512_set1_ps(scale[j]), acc);
            if constexpr (TwoLevels)
                acc = _mm512_fmadd_ps(_mm512_cvtepi32_ps(rest), _mm512_set1_ps(restScale[j]), acc);
            return acc;
        };
        alternate(n, step, acc0, acc1);
    }
    return _mm512_reduce_add_ps(_mm512_add_ps(acc0, acc1)) + _mm512_reduce_add_ps(biasAcc);
}

template <int Bits>
void floatRows(const QuantMatrix& m, const float* x, const float* xGroupSums, int64_t r0, int64_t r1, float* y)
{
    for (int64_t r = r0; r < r1; ++r)
        y[r - r0] = floatRow<Bits>(m, x, xGroupSums, r);
}

template <int Bits, bool TwoLevels>
void int8Rows(const QuantMatrix& m, const Int8Rows& in, int64_t r0, int64_t r1, float* y)
{
    for (int64_t r = r0; r < r1; ++r)
        y[r - r0] = int8Row<Bits, TwoLevels>(m, in, r);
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

namespace {

// Codes of one group of 16k values scaled by `inverse` (clamped to +-127 and rounded to
// nearest, ties to even, as lrint does in the default rounding mode); returns their sum.
inline int32_t roundGroup16(const float* x, int n, __m512 inverse, int8_t* codes)
{
    const __m512 limit = _mm512_set1_ps(127.0f);
    const __m512 negativeLimit = _mm512_set1_ps(-127.0f);
    __m512i total = _mm512_setzero_si512();
    for (int k = 0; k < n; k += 16) {
        const __m512 v
            = _mm512_max_ps(_mm512_min_ps(_mm512_mul_ps(_mm512_loadu_ps(x + k), inverse), limit), negativeLimit);
        const __m512i q = _mm512_cvt_roundps_epi32(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        total = _mm512_add_epi32(total, q);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + k), _mm512_cvtsepi32_epi8(q));
    }
    return _mm512_reduce_add_epi32(total);
}

// a * b rounded on its own: the compiler would fuse it with a following subtraction, and
// the remainder would then differ in its last bit from the portable rounding's.
inline __m512 roundedProduct(__m512 a, __m512 b)
{
    __m512 p = _mm512_mul_ps(a, b);
    asm("" : "+v"(p));
    return p;
}

inline float largestMagnitude(const float* x, int n)
{
    __m512 top = _mm512_setzero_ps();
    for (int k = 0; k < n; k += 16)
        top = _mm512_max_ps(top, _mm512_abs_ps(_mm512_loadu_ps(x + k)));
    return _mm512_reduce_max_ps(top);
}

// The vector steps of a row's rounding on sixteen lanes.
struct Avx512Rounding {
    static constexpr int kLanes = 16;
    static float largestMagnitude(const float* x, int n) { return kernels::largestMagnitude(x, n); }
    static int32_t roundGroup(const float* x, int n, float inverse, int8_t* codes)
    {
        return roundGroup16(x, n, _mm512_set1_ps(inverse), codes);
    }
    static void firstLevelRest(const float* x, const int8_t* codes, float scale, float* rest, int n)
    {
        const __m512 s = _mm512_set1_ps(scale);
        for (int k = 0; k < n; k += 16) {
            const __m512 c = _mm512_cvtepi32_ps(
                _mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + k))));
            _mm512_storeu_ps(rest + k, _mm512_sub_ps(_mm512_loadu_ps(x + k), roundedProduct(s, c)));
        }
    }
};

} // namespace

#include "vlm/kernels/round_row.inc"

bool roundRowAvx512(const float* x, Int8Rows& out, int64_t r)
{
    return roundRowWith<Avx512Rounding>(x, out, r);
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

bool roundRowAvx512(const float*, Int8Rows&, int64_t)
{
    return false;
}

#endif

} // namespace tavik::vlm::kernels

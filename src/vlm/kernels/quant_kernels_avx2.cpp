// Compiled with -mavx2 -mfma; only called after avx2Available() said yes.
#include "vlm/kernels/quant_kernels.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define TAVIK_HAVE_AVX2 1
#endif

namespace tavik::vlm::kernels {

#ifdef TAVIK_HAVE_AVX2

#include "vlm/kernels/horizontal_avx2.inc"
#include "vlm/kernels/largest_magnitude_avx2.inc"

namespace {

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

// Scales or biases of groups [i, i + n), n at most 8, as floats (lanes from n on zero).
inline __m256 groupParams8(const TensorView& t, int64_t i, int n)
{
    if (t.dtype == DType::BF16) {
        const uint16_t* p = static_cast<const uint16_t*>(t.data) + i;
        __m128i half;
        if (n == 8) {
            half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        } else {
            alignas(16) uint16_t v[8] = {};
            __builtin_memcpy(v, p, size_t(n) * sizeof(uint16_t));
            half = _mm_load_si128(reinterpret_cast<const __m128i*>(v));
        }
        return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(half), 16));
    }
    alignas(32) float v[8] = {};
    if (t.dtype == DType::F32 && n == 8)
        return _mm256_loadu_ps(static_cast<const float*>(t.data) + i);
    for (int j = 0; j < n; ++j)
        v[j] = floatAt(t, i + j);
    return _mm256_load_ps(v);
}

inline __m256 loadFloats(const float* p, int n)
{
    if (n == 8)
        return _mm256_loadu_ps(p);
    alignas(32) float v[8] = {};
    __builtin_memcpy(v, p, size_t(n) * sizeof(float));
    return _mm256_load_ps(v);
}

// The input codes as the integer row kernel reads them. For 8-bit weights they are the
// row's codes as they stand; for 4-bit weights each block of 64 is split into its even and
// odd positions, so that the low and the high nibbles of 32 weight bytes meet their inputs
// without unpacking the weights (the inputs are reordered once a call, the weights are
// streamed).
struct Int8RowInput {
    const int8_t* codes;
    const int8_t* residual;
};

void splitEvenOdd(const int8_t* x, int64_t n, int8_t* out)
{
    const __m256i evenFirst = _mm256_setr_epi8(
        0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    for (int64_t k = 0; k < n; k += 64) {
        // Within each 128-bit lane: eight even codes, then eight odd ones.
        const __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k)), evenFirst);
        const __m256i b
            = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k + 32)), evenFirst);
        // 64-bit pieces: a0e a0o a1e a1o | b0e b0o b1e b1o -> evens a0e a1e b0e b1e, odds likewise.
        const __m256i ap = _mm256_permute4x64_epi64(a, 0xd8); // a0e a1e a0o a1o
        const __m256i bp = _mm256_permute4x64_epi64(b, 0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_permute2x128_si256(ap, bp, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k + 32), _mm256_permute2x128_si256(ap, bp, 0x31));
    }
}

// The dot products of 32 weight codes (8-bit) or 64 (4-bit, 32 bytes) with their input
// codes, added in 32-bit lanes. vpmaddubsw multiplies unsigned bytes with signed ones and
// saturates its pairs of products at 16 bits: 4-bit codes stay far below that (15 * 127 * 2),
// while 8-bit codes are taken as q - 128 (a signed byte, the 128 times the input's sum
// folded into the bias) and multiplied as |q - 128| times the input code given the sign of
// q - 128, at most 128 * 127 * 2 a pair.
template <int Bits, bool TwoLevels> struct Int8Step {
    static void run(const uint8_t* q, const int8_t* x, const int8_t* r, __m256i& dot, __m256i& rest)
    {
        const __m256i ones = _mm256_set1_epi16(1);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        if constexpr (Bits == 8) {
            const __m256i offset = _mm256_xor_si256(w, _mm256_set1_epi8(char(0x80)));
            const __m256i size = _mm256_abs_epi8(offset);
            const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
            dot = _mm256_add_epi32(
                dot, _mm256_madd_epi16(_mm256_maddubs_epi16(size, _mm256_sign_epi8(xv, offset)), ones));
            if constexpr (TwoLevels) {
                const __m256i rv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r));
                rest = _mm256_add_epi32(
                    rest, _mm256_madd_epi16(_mm256_maddubs_epi16(size, _mm256_sign_epi8(rv, offset)), ones));
            }
        } else {
            const __m256i mask = _mm256_set1_epi8(15);
            const __m256i lo = _mm256_and_si256(w, mask);
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(w, 4), mask);
            // Byte j of the 32 holds codes 2j (low nibble) and 2j + 1 (high): the inputs come as
            // the block's 32 even codes, then its 32 odd ones (see splitEvenOdd).
            const __m256i xe = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
            const __m256i xo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 32));
            dot = _mm256_add_epi32(dot,
                _mm256_madd_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(lo, xe), _mm256_maddubs_epi16(hi, xo)), ones));
            if constexpr (TwoLevels) {
                const __m256i re = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r));
                const __m256i ro = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 32));
                rest = _mm256_add_epi32(rest,
                    _mm256_madd_epi16(
                        _mm256_add_epi16(_mm256_maddubs_epi16(lo, re), _mm256_maddubs_epi16(hi, ro)), ones));
            }
        }
    }
};

// One row against the input codes. The group parameters go eight groups at a time (one
// vector of scales, one of biases, the biases and the 8-bit codes' offset times the
// input's group sums in a vector), each group's scales broadcast from a small array into
// its multiply-add; two accumulators alternate over the groups so that one chain of
// multiply-adds does not hold the next.
// Steps is the number of Int8Step a group takes (0: as many as the group size asks), so
// that the common group sizes run fully unrolled.
template <int Bits, bool TwoLevels, int Steps>
float int8Row(const QuantMatrix& m, const Int8Rows& in, const Int8RowInput& x, int64_t r)
{
    const int64_t groups = m.groups();
    // Weight bytes and input codes a step of Int8Step takes.
    constexpr int stepBytes = 32;
    constexpr int stepCodes = Bits == 8 ? 32 : 64;
    const int gs = Steps > 0 ? Steps * stepCodes : m.groupSize;
    const uint8_t* row = m.packed + r * m.rowBytes();
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps(), biasAcc = _mm256_setzero_ps();
    alignas(32) float scale[8], restScale[8];
    const __m256 offset = _mm256_set1_ps(Bits == 8 ? 128.0f : 0.0f);
    for (int64_t g0 = 0; g0 < groups; g0 += 8) {
        const int n = int(std::min<int64_t>(8, groups - g0));
        const __m256 weightScale = groupParams8(m.scales, r * groups + g0, n);
        _mm256_store_ps(scale, _mm256_mul_ps(weightScale, loadFloats(in.scales.data() + g0, n)));
        if constexpr (TwoLevels)
            _mm256_store_ps(restScale, _mm256_mul_ps(weightScale, loadFloats(in.residualScales.data() + g0, n)));
        biasAcc = _mm256_fmadd_ps(_mm256_fmadd_ps(weightScale, offset, groupParams8(m.biases, r * groups + g0, n)),
            loadFloats(in.sums.data() + g0, n), biasAcc);
        auto group = [&](int j, __m256 acc) {
            const int64_t g = g0 + j;
            const uint8_t* qg = row + g * gs * Bits / 8;
            _mm_prefetch(reinterpret_cast<const char*>(qg) + 2048, _MM_HINT_T0);
            __m256i dot = _mm256_setzero_si256(), rest = _mm256_setzero_si256();
            const int8_t* xg = x.codes + g * gs;
            const int8_t* rg = TwoLevels ? x.residual + g * gs : nullptr;
            if constexpr (Steps > 0) {
                for (int s = 0; s < Steps; ++s)
                    Int8Step<Bits, TwoLevels>::run(
                        qg + s * stepBytes, xg + s * stepCodes, TwoLevels ? rg + s * stepCodes : nullptr, dot, rest);
            } else {
                for (int k = 0; k < gs; k += stepCodes)
                    Int8Step<Bits, TwoLevels>::run(
                        qg + k / stepCodes * stepBytes, xg + k, TwoLevels ? rg + k : nullptr, dot, rest);
            }
            acc = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot), _mm256_set1_ps(scale[j]), acc);
            if constexpr (TwoLevels)
                acc = _mm256_fmadd_ps(_mm256_cvtepi32_ps(rest), _mm256_set1_ps(restScale[j]), acc);
            return acc;
        };
        int j = 0;
        for (; j + 2 <= n; j += 2) {
            acc0 = group(j, acc0);
            acc1 = group(j + 1, acc1);
        }
        if (j < n)
            acc0 = group(j, acc0);
    }
    return hsum(_mm256_add_ps(acc0, acc1)) + hsum(biasAcc);
}

template <int Bits, bool TwoLevels>
void int8Rows(const QuantMatrix& m, const Int8Rows& in, int64_t r0, int64_t r1, float* y)
{
    Int8RowInput x { in.codes.data(), TwoLevels ? in.residual.data() : nullptr };
    if constexpr (Bits == 4) {
        // Kept per thread: a decoding step calls this for every chunk of rows.
        thread_local std::vector<int8_t> split;
        split.resize(size_t(in.cols * (TwoLevels ? 2 : 1)));
        splitEvenOdd(in.codes.data(), in.cols, split.data());
        x.codes = split.data();
        if constexpr (TwoLevels) {
            splitEvenOdd(in.residual.data(), in.cols, split.data() + in.cols);
            x.residual = split.data() + in.cols;
        }
    }
    constexpr int stepCodes = Bits == 8 ? 32 : 64;
    auto run = [&](auto steps) {
        for (int64_t r = r0; r < r1; ++r)
            y[r - r0] = int8Row<Bits, TwoLevels, decltype(steps)::value>(m, in, x, r);
    };
    if (m.groupSize == 2 * stepCodes)
        run(std::integral_constant<int, 2> {});
    else if (m.groupSize == stepCodes)
        run(std::integral_constant<int, 1> {});
    else if (m.groupSize == 4 * stepCodes)
        run(std::integral_constant<int, 4> {});
    else
        run(std::integral_constant<int, 0> {});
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

void quantMatVecInt8Avx2(const QuantMatrix& m, const Int8Rows& x, int64_t r0, int64_t r1, float* y)
{
    if (!((m.bits == 8 && m.groupSize % 32 == 0) || (m.bits == 4 && m.groupSize % 64 == 0))) {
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

// Codes of one group of 8k values scaled by `inverse` (clamped to +-127 and rounded to
// nearest, ties to even, as lrint does in the default rounding mode); returns their sum.
inline int32_t roundGroup8(const float* x, int n, __m256 inverse, int8_t* codes)
{
    const __m256 limit = _mm256_set1_ps(127.0f);
    const __m256 negativeLimit = _mm256_set1_ps(-127.0f);
    __m256i total = _mm256_setzero_si256();
    for (int k = 0; k < n; k += 8) {
        const __m256 v
            = _mm256_max_ps(_mm256_min_ps(_mm256_mul_ps(_mm256_loadu_ps(x + k), inverse), limit), negativeLimit);
        const __m256i q = _mm256_cvtps_epi32(v);
        total = _mm256_add_epi32(total, q);
        // Eight 32-bit codes in -127..127 to bytes.
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(codes + k), _mm_packs_epi16(words, words));
    }
    __m128i t = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4e));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xb1));
    return _mm_cvtsi128_si32(t);
}

// a * b rounded on its own: the compiler would fuse it with a following subtraction, and
// the remainder would then differ in its last bit from the portable rounding's.
inline __m256 roundedProduct(__m256 a, __m256 b)
{
    __m256 p = _mm256_mul_ps(a, b);
    asm("" : "+x"(p));
    return p;
}

// The vector steps of a row's rounding on eight lanes.
struct Avx2Rounding {
    static constexpr int kLanes = 8;
    static float largestMagnitude(const float* x, int n) { return kernels::largestMagnitude(x, n); }
    static int32_t roundGroup(const float* x, int n, float inverse, int8_t* codes)
    {
        return roundGroup8(x, n, _mm256_set1_ps(inverse), codes);
    }
    static void firstLevelRest(const float* x, const int8_t* codes, float scale, float* rest, int n)
    {
        const __m256 s = _mm256_set1_ps(scale);
        for (int k = 0; k < n; k += 8) {
            const __m256 c = _mm256_cvtepi32_ps(
                _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes + k))));
            _mm256_storeu_ps(rest + k, _mm256_sub_ps(_mm256_loadu_ps(x + k), roundedProduct(s, c)));
        }
    }
};

} // namespace

#include "vlm/kernels/round_row.inc"

bool roundRowAvx2(const float* x, Int8Rows& out, int64_t r)
{
    return roundRowWith<Avx2Rounding>(x, out, r);
}

#else

void quantMatVecInt8Avx2(const QuantMatrix& m, const Int8Rows& x, int64_t r0, int64_t r1, float* y)
{
    quantMatVecInt8Portable(m, x, r0, r1, y);
}

bool roundRowAvx2(const float*, Int8Rows&, int64_t)
{
    return false;
}

void quantMatVecAvx2(const QuantMatrix& m, const float* x, const float* xGroupSums, int64_t r0, int64_t r1, float* y)
{
    quantMatVecPortable(m, x, xGroupSums, r0, r1, y);
}

#endif

} // namespace tavik::vlm::kernels

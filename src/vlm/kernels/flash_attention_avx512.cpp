// Compiled with the AVX-512 flags (F, BW, VL, DQ, BF16); only called from the AVX-512 level
// (and, for bf16 inputs, where denseGemmBf16Available() says so).
#include "vlm/kernels/flash_attention.h"
#include "vlm/kernels/large_allocation.h"
#include "vlm/kernels/thread_pool.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512BF16__)
// GCC 12 warns inside its own AVX-512 headers as if they were our variables.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#define TAVIK_HAVE_AVX512 1
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavik::vlm::kernels {

#ifdef TAVIK_HAVE_AVX512

namespace {

#include "vlm/kernels/flash_attention_driver.inc"

// Keys per panel of the score product (three vectors of sixteen columns). A key block's
// keys and values take 48 KB each in bf16 for a head of 64, 192 KB in float for one of 128.
constexpr int kKeyPanel = 48;
static_assert(kKeyBlock % 32 == 0, "a key block is whole pairs of 16 probabilities");
// Rows per call of the score kernel.
constexpr int kScoreRows = 8;

// 2^t for t <= 0 (relative error about 1e-7 with the degree-6 polynomial, 4e-5 with the
// degree-4 one, far below a bf16 rounding): t = n + f with |f| <= 1/2, a Taylor polynomial
// for 2^f, and vscalefps for the 2^n (which flushes very negative t to zero, no clamp).
// Lanes outside `keep` are zero.
template <int Degree> inline __m512 exp2Masked(__mmask16 keep, __m512 t)
{
    static_assert(Degree == 4 || Degree == 6, "the two accuracies in use");
    const __m512 n = _mm512_roundscale_ps(t, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512 f = _mm512_sub_ps(t, n);
    __m512 y;
    if constexpr (Degree == 6) {
        y = _mm512_set1_ps(1.5403530393381609e-4f);
        y = _mm512_fmadd_ps(y, f, _mm512_set1_ps(1.3333558146428443e-3f));
        y = _mm512_fmadd_ps(y, f, _mm512_set1_ps(9.6181291076284772e-3f));
    } else {
        y = _mm512_set1_ps(9.6181291076284772e-3f);
    }
    y = _mm512_fmadd_ps(y, f, _mm512_set1_ps(5.5504108664821580e-2f));
    y = _mm512_fmadd_ps(y, f, _mm512_set1_ps(2.4022650695910071e-1f));
    y = _mm512_fmadd_ps(y, f, _mm512_set1_ps(6.9314718055994531e-1f));
    y = _mm512_fmadd_ps(y, f, _mm512_set1_ps(1.0f));
    return _mm512_maskz_scalef_ps(keep, y, n);
}

inline __mmask16 firstLanes(int64_t n)
{
    return n >= 16 ? __mmask16(0xffff) : n <= 0 ? __mmask16(0) : __mmask16((1u << n) - 1);
}

// The arithmetic of one kind of input: float words and vfmadd, or words of two bf16 (the
// even element in the low half) and vdpbf16ps, which sums both products of a pair. A
// "step" of a product's reduction is one element (float) or one pair (bf16).
struct FloatInputs {
    using Word = float;
    using Vec = __m512;
    static constexpr int kDegree = 6;
    static constexpr int64_t kKeysPerStep = 1;
    static Vec load(const Word* p) { return _mm512_loadu_ps(p); }
    static Vec broadcast(const Word* p) { return _mm512_set1_ps(*p); }
    static __m512 madd(__m512 acc, Vec x, Vec w) { return _mm512_fmadd_ps(x, w, acc); }
    // Sixteen probabilities, in 16 words.
    static void storeProbabilities(Word* dst, __m512 p) { _mm512_storeu_ps(dst, p); }
    static void storeZeros(Word* dst) { _mm512_storeu_ps(dst, _mm512_setzero_ps()); }
    static constexpr int64_t kWordsPer16 = 16;
};

struct Bf16Inputs {
    using Word = uint32_t;
    using Vec = __m512bh;
    static constexpr int kDegree = 4;
    static constexpr int64_t kKeysPerStep = 2;
    static Vec load(const Word* p) { return (__m512bh)_mm512_loadu_si512(p); }
    static Vec broadcast(const Word* p) { return (__m512bh)_mm512_set1_epi32(int(*p)); }
    static __m512 madd(__m512 acc, Vec x, Vec w) { return _mm512_dpbf16_ps(acc, x, w); }
    // Sixteen probabilities, rounded, in 8 words.
    static void storeProbabilities(Word* dst, __m512 p)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), (__m256i)_mm512_cvtneps_pbh(p));
    }
    static void storeZeros(Word* dst) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_setzero_si256()); }
    static constexpr int64_t kWordsPer16 = 8;
};

// 16 floats (those from `n` on read as zero) as 8 words of bf16 pairs.
inline __m256i bf16Words(const float* x, int64_t n)
{
    return (__m256i)_mm512_cvtneps_pbh(_mm512_maskz_loadu_ps(firstLanes(n), x));
}

// s [MR, panels * 48] = scale * q [MR, depth] k^T, k as panels of 48 keys (depth x 48 words).
template <class T, int MR>
void scoreRows(const typename T::Word* q, int64_t ldq, const typename T::Word* k, int64_t depth, int64_t panels,
    float* s, int64_t lds, float scale)
{
    constexpr int V = kKeyPanel / 16;
    const __m512 factor = _mm512_set1_ps(scale);
    for (int64_t p = 0; p < panels; ++p) {
        const typename T::Word* kp = k + p * depth * kKeyPanel;
        __m512 acc[MR][V];
#pragma GCC unroll 16
        for (int i = 0; i < MR; ++i)
#pragma GCC unroll 16
            for (int j = 0; j < V; ++j)
                acc[i][j] = _mm512_setzero_ps();
        for (int64_t e = 0; e < depth; ++e) {
            typename T::Vec w[V];
#pragma GCC unroll 16
            for (int j = 0; j < V; ++j)
                w[j] = T::load(kp + e * kKeyPanel + 16 * j);
#pragma GCC unroll 16
            for (int i = 0; i < MR; ++i) {
                const typename T::Vec x = T::broadcast(q + i * ldq + e);
#pragma GCC unroll 16
                for (int j = 0; j < V; ++j)
                    acc[i][j] = T::madd(acc[i][j], x, w[j]);
            }
        }
#pragma GCC unroll 16
        for (int i = 0; i < MR; ++i)
#pragma GCC unroll 16
            for (int j = 0; j < V; ++j)
                _mm512_storeu_ps(s + i * lds + p * kKeyPanel + 16 * j, _mm512_mul_ps(acc[i][j], factor));
    }
}

// Rows of output per call of the weighted sum for NV vectors of output columns: the
// accumulators, one broadcast input per row and one value vector fit the 32 registers.
constexpr int weightRowsFor(int nv)
{
    return nv <= 2 ? 8 : nv == 3 ? 7 : nv == 4 ? 6 : nv == 5 ? 5 : nv == 6 ? 4 : 3;
}

// o [MR, NV * 16] = alpha o + p [MR, depth] v, v as depth rows of ldv words.
template <class T, int MR, int NV>
void weightRows(const typename T::Word* p, int64_t ldp, const typename T::Word* v, int64_t ldv, int64_t depth, float* o,
    int64_t ldo, const float* alpha)
{
    __m512 acc[MR][NV];
#pragma GCC unroll 16
    for (int i = 0; i < MR; ++i) {
        const __m512 a = _mm512_set1_ps(alpha[i]);
#pragma GCC unroll 16
        for (int j = 0; j < NV; ++j)
            acc[i][j] = _mm512_mul_ps(_mm512_loadu_ps(o + i * ldo + 16 * j), a);
    }
    for (int64_t e = 0; e < depth; ++e) {
        typename T::Vec x[MR];
#pragma GCC unroll 16
        for (int i = 0; i < MR; ++i)
            x[i] = T::broadcast(p + i * ldp + e);
#pragma GCC unroll 16
        for (int j = 0; j < NV; ++j) {
            const typename T::Vec w = T::load(v + e * ldv + 16 * j);
#pragma GCC unroll 16
            for (int i = 0; i < MR; ++i)
                acc[i][j] = T::madd(acc[i][j], x[i], w);
        }
    }
#pragma GCC unroll 16
    for (int i = 0; i < MR; ++i)
#pragma GCC unroll 16
        for (int j = 0; j < NV; ++j)
            _mm512_storeu_ps(o + i * ldo + 16 * j, acc[i][j]);
}

template <class T>
using ScoreFn
    = void (*)(const typename T::Word*, int64_t, const typename T::Word*, int64_t, int64_t, float*, int64_t, float);
template <class T>
using WeightFn = void (*)(
    const typename T::Word*, int64_t, const typename T::Word*, int64_t, int64_t, float*, int64_t, const float*);

template <class T, int... I> constexpr std::array<ScoreFn<T>, sizeof...(I)> scoreTable(std::integer_sequence<int, I...>)
{
    return { &scoreRows<T, I + 1>... };
}

// Entries past weightRowsFor(NV) are never called; they repeat the largest one.
template <class T, int NV, int... I>
constexpr std::array<WeightFn<T>, sizeof...(I)> weightTable(std::integer_sequence<int, I...>)
{
    return { &weightRows<T, std::min(I + 1, weightRowsFor(NV)), NV>... };
}

template <class T, int... NV>
constexpr std::array<std::array<WeightFn<T>, 8>, sizeof...(NV)> weightTables(std::integer_sequence<int, NV...>)
{
    return { weightTable<T, NV + 1>(std::make_integer_sequence<int, 8> {})... };
}

// The keys and values of every key-value head laid out for the two products: keys as
// panels of 48 (their elements, or pairs of them, k-major), values as rows of the output
// width (pairs of consecutive rows in bf16), all padded with zeros.
template <class T> struct Layout {
    int64_t depth = 0; // steps of the score product: hd, or hd / 2 pairs
    int64_t width = 0; // output columns padded to whole vectors
    int64_t panels = 0; // key panels
    int64_t valueSteps = 0; // steps of the weighted sum: keys, or key pairs
    int64_t keyWords() const { return panels * kKeyPanel * depth; }
    int64_t valueWords() const { return valueSteps * width; }
};

template <class T> Layout<T> layoutFor(const AttentionShape& s)
{
    Layout<T> l;
    l.depth = (s.headDim + T::kKeysPerStep - 1) / T::kKeysPerStep;
    l.width = (s.headDim + 15) / 16 * 16;
    l.panels = (s.keys + kKeyPanel - 1) / kKeyPanel;
    l.valueSteps = (s.keys + T::kKeysPerStep - 1) / T::kKeysPerStep;
    return l;
}

// One panel of keys and the values of the same keys (their pairs, in bf16).
void packPanel(const float* k, const float* v, const AttentionShape& s, const Layout<FloatInputs>& l, int64_t panel,
    float* keys, float* values)
{
    const int64_t hd = s.headDim;
    float* dst = keys + panel * kKeyPanel * l.depth;
    for (int j = 0; j < kKeyPanel; ++j) {
        const int64_t row = panel * kKeyPanel + j;
        for (int64_t e = 0; e < hd; ++e)
            dst[e * kKeyPanel + j] = row < s.keys ? k[row * s.kvStride + e] : 0.0f;
    }
    const int64_t end = std::min(s.keys, (panel + 1) * kKeyPanel);
    for (int64_t row = panel * kKeyPanel; row < end; ++row)
        for (int64_t c = 0; c < l.width; c += 16)
            _mm512_storeu_ps(
                values + row * l.width + c, _mm512_maskz_loadu_ps(firstLanes(hd - c), v + row * s.kvStride + c));
}

void packPanel(const float* k, const float* v, const AttentionShape& s, const Layout<Bf16Inputs>& l, int64_t panel,
    uint32_t* keys, uint32_t* values)
{
    const int64_t hd = s.headDim;
    uint32_t* dst = keys + panel * kKeyPanel * l.depth;
    alignas(64) uint32_t row[kMaxHeadDim / 2];
    for (int j = 0; j < kKeyPanel; ++j) {
        const int64_t r = panel * kKeyPanel + j;
        for (int64_t e = 0; e < l.depth; e += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + e),
                r < s.keys ? bf16Words(k + r * s.kvStride + 2 * e, hd - 2 * e) : _mm256_setzero_si256());
        for (int64_t e = 0; e < l.depth; ++e)
            dst[e * kKeyPanel + j] = row[e];
    }
    // Pairs of rows: the even row's bf16 in the low half of each word, the odd one's above.
    const int64_t end = std::min(l.valueSteps, (panel + 1) * kKeyPanel / 2);
    for (int64_t pair = panel * kKeyPanel / 2; pair < end; ++pair) {
        const float* even = v + 2 * pair * s.kvStride;
        const bool odd = 2 * pair + 1 < s.keys;
        for (int64_t c = 0; c < l.width; c += 16) {
            const __m512i lo = _mm512_cvtepu16_epi32(bf16Words(even + c, hd - c));
            const __m512i hi
                = _mm512_cvtepu16_epi32(odd ? bf16Words(even + s.kvStride + c, hd - c) : _mm256_setzero_si256());
            _mm512_storeu_si512(values + pair * l.width + c, _mm512_or_si512(lo, _mm512_slli_epi32(hi, 16)));
        }
    }
}

// AVX-512's arithmetic on inputs T for the shared walk (flash_attention_driver.inc).
template <class T> struct Avx512Kernel {
    using Word = typename T::Word;
    using Layout = kernels::Layout<T>;
    static constexpr int kKeyPanel = kernels::kKeyPanel;
    static constexpr int kScoreRows = kernels::kScoreRows;
    static constexpr int kLanes = 16;
    static constexpr int64_t kKeysPerStep = T::kKeysPerStep;
    static constexpr int64_t kProbabilityStride = kKeyBlock / 16 * T::kWordsPer16;

    static Layout layoutFor(const AttentionShape& s) { return kernels::layoutFor<T>(s); }
    static void packPanel(const float* k, const float* v, const AttentionShape& s, const Layout& l, int64_t panel,
        Word* keys, Word* values)
    {
        kernels::packPanel(k, v, s, l, panel, keys, values);
    }
    static void packQuery(const float* src, int64_t hd, Word* dst, int64_t ldq)
    {
        if constexpr (std::is_same_v<T, Bf16Inputs>) {
            for (int64_t e = 0; e < ldq; e += 8) {
                const int64_t n = std::min<int64_t>(8, ldq - e);
                _mm256_mask_storeu_epi32(dst + e, __mmask8((1u << n) - 1), bf16Words(src + 2 * e, hd - 2 * e));
            }
        } else {
            std::copy_n(src, hd, dst);
        }
    }

    static void score(int mr, const Word* q, int64_t ldq, const Word* k, int64_t depth, int64_t panels, float* s,
        int64_t lds, float scale)
    {
        static constexpr auto table = scoreTable<T>(std::make_integer_sequence<int, kScoreRows> {});
        table[size_t(mr - 1)](q, ldq, k, depth, panels, s, lds, scale);
    }

    // The output columns in as few parts of at most 5 vectors as the head needs: wider parts
    // leave room for so few rows that each row's pass streams the values from L2 again.
    static int weightVectors(const Layout& l)
    {
        const int64_t vectors = l.width / 16;
        const int64_t parts = (vectors + 4) / 5;
        return int((vectors + parts - 1) / parts);
    }
    static constexpr int weightRowsFor(int nv) { return kernels::weightRowsFor(nv); }
    static void weight(int nv, int mr, const Word* p, int64_t ldp, const Word* v, int64_t ldv, int64_t depth, float* o,
        int64_t ldo, const float* alpha)
    {
        static constexpr auto table = weightTables<T>(std::make_integer_sequence<int, 8> {});
        table[size_t(nv - 1)][size_t(mr - 1)](p, ldp, v, ldv, depth, o, ldo, alpha);
    }
    static const Word* values(const Layout& l, const Word* values, int64_t c, int64_t j0)
    {
        return values + j0 / kKeysPerStep * l.width + 16 * c;
    }
    static int64_t valueStride(const Layout& l) { return l.width; }

    static float rowMaximum(const float* sr, int64_t n)
    {
        const int64_t whole = n / 16 * 16;
        __m512 mx = _mm512_mask_loadu_ps(_mm512_set1_ps(kNoMaximum), firstLanes(n - whole), sr + whole);
        for (int64_t c = 0; c < whole; c += 16)
            mx = _mm512_max_ps(mx, _mm512_loadu_ps(sr + c));
        return _mm512_reduce_max_ps(mx);
    }

    static float rescale(float t) { return _mm512_cvtss_f32(exp2Masked<6>(1, _mm512_set1_ps(t))); }

    static float probabilities(const float* sr, int64_t n, int64_t kb, float maximum, Word* pr)
    {
        const int64_t whole = n / 16 * 16;
        const __mmask16 tail = firstLanes(n - whole);
        const __m512 m = _mm512_set1_ps(maximum);
        __m512 total = _mm512_setzero_ps();
        int64_t c = 0;
        for (; c < whole; c += 16) {
            const __m512 e = exp2Masked<T::kDegree>(0xffff, _mm512_sub_ps(_mm512_loadu_ps(sr + c), m));
            total = _mm512_add_ps(total, e);
            T::storeProbabilities(pr + c / 16 * T::kWordsPer16, e);
        }
        if (tail) {
            const __m512 e = exp2Masked<T::kDegree>(tail, _mm512_sub_ps(_mm512_loadu_ps(sr + c), m));
            total = _mm512_add_ps(total, e);
            T::storeProbabilities(pr + c / 16 * T::kWordsPer16, e);
            c += 16;
        }
        // The rows after it in a group of the weighted sum may see further.
        for (; c < kb; c += 16)
            T::storeZeros(pr + c / 16 * T::kWordsPer16);
        return _mm512_reduce_add_ps(total);
    }

    static void storeRow(const float* o, int64_t hd, float inverse, float* dst)
    {
        const __m512 inv = _mm512_set1_ps(inverse);
        for (int64_t c = 0; c < hd; c += 16)
            _mm512_mask_storeu_ps(dst + c, firstLanes(hd - c), _mm512_mul_ps(_mm512_loadu_ps(o + c), inv));
    }
};

} // namespace

void flashAttentionAvx512(
    const float* q, const float* k, const float* v, const AttentionShape& shape, bool bf16, float* out)
{
    if (bf16)
        run<Avx512Kernel<Bf16Inputs>>(q, k, v, shape, out);
    else
        run<Avx512Kernel<FloatInputs>>(q, k, v, shape, out);
}

#else

void flashAttentionAvx512(const float*, const float*, const float*, const AttentionShape&, bool, float*)
{
    throw std::logic_error("AVX-512 kernels are not built in");
}

#endif

} // namespace tavik::vlm::kernels

// Compiled with -mavx2 -mfma; only called when the active kernel level includes them.
// The walk both levels share (flash_attention_driver.inc: blocks of keys, an online softmax
// per query) in float, with tiles for the sixteen 8-lane registers of AVX2.
#include "vlm/kernels/flash_attention.h"
#include "vlm/kernels/large_allocation.h"
#include "vlm/kernels/thread_pool.h"

#if defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define TAVIK_HAVE_AVX2 1
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tavik::vlm::kernels {

#ifdef TAVIK_HAVE_AVX2

#include "vlm/kernels/horizontal_avx2.inc"

namespace {

#include "vlm/kernels/flash_attention_driver.inc"

// Keys per panel of the score product (two vectors of eight columns): with six query rows
// that is twelve accumulators, two key vectors and a broadcast in the sixteen registers. A
// key block's keys and values take 96 KB each for a head of 64.
constexpr int kKeyPanel = 16;
constexpr int kScoreRows = 6;

// Lanes [0, n) set.
inline __m256i firstLanes(int64_t n)
{
    const int count = int(std::clamp<int64_t>(n, 0, 8));
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// 2^t for t <= 0, relative error about 1e-7: t = n + f with |f| <= 1/2, a degree-6 Taylor
// polynomial for 2^f, and 2^n built in the exponent bits. Below -127 the result is zero
// (n = -127 gives a zero exponent field and mantissa), which is what a softmax weight that
// small rounds to anyway.
inline __m256 exp2Negative(__m256 t)
{
    t = _mm256_max_ps(t, _mm256_set1_ps(-127.0f));
    const __m256 n = _mm256_round_ps(t, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256 f = _mm256_sub_ps(t, n);
    __m256 y = _mm256_set1_ps(1.5403530393381609e-4f);
    y = _mm256_fmadd_ps(y, f, _mm256_set1_ps(1.3333558146428443e-3f));
    y = _mm256_fmadd_ps(y, f, _mm256_set1_ps(9.6181291076284772e-3f));
    y = _mm256_fmadd_ps(y, f, _mm256_set1_ps(5.5504108664821580e-2f));
    y = _mm256_fmadd_ps(y, f, _mm256_set1_ps(2.4022650695910071e-1f));
    y = _mm256_fmadd_ps(y, f, _mm256_set1_ps(6.9314718055994531e-1f));
    y = _mm256_fmadd_ps(y, f, _mm256_set1_ps(1.0f));
    const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(y, _mm256_castsi256_ps(bits));
}

// s [MR, panels * 16] = scale * q [MR, depth] k^T, k as panels of 16 keys (depth x 16).
template <int MR>
void scoreRows(
    const float* q, int64_t ldq, const float* k, int64_t depth, int64_t panels, float* s, int64_t lds, float scale)
{
    const __m256 factor = _mm256_set1_ps(scale);
    for (int64_t p = 0; p < panels; ++p) {
        const float* kp = k + p * depth * kKeyPanel;
        __m256 acc[MR][2];
#pragma GCC unroll 8
        for (int i = 0; i < MR; ++i) {
            acc[i][0] = _mm256_setzero_ps();
            acc[i][1] = _mm256_setzero_ps();
        }
        for (int64_t e = 0; e < depth; ++e) {
            const __m256 w0 = _mm256_loadu_ps(kp + e * kKeyPanel);
            const __m256 w1 = _mm256_loadu_ps(kp + e * kKeyPanel + 8);
#pragma GCC unroll 8
            for (int i = 0; i < MR; ++i) {
                const __m256 x = _mm256_broadcast_ss(q + i * ldq + e);
                acc[i][0] = _mm256_fmadd_ps(x, w0, acc[i][0]);
                acc[i][1] = _mm256_fmadd_ps(x, w1, acc[i][1]);
            }
        }
#pragma GCC unroll 8
        for (int i = 0; i < MR; ++i) {
            _mm256_storeu_ps(s + i * lds + p * kKeyPanel, _mm256_mul_ps(acc[i][0], factor));
            _mm256_storeu_ps(s + i * lds + p * kKeyPanel + 8, _mm256_mul_ps(acc[i][1], factor));
        }
    }
}

// Rows of output per call of the weighted sum for NV vectors of output columns: the
// accumulators, NV value vectors and one broadcast fit the sixteen registers.
constexpr int kMaxWeightVectors = 3;
constexpr int weightRowsFor(int nv)
{
    return nv == 1 ? 8 : nv == 2 ? 6 : 4;
}

// o [MR, NV * 8] = alpha o + p [MR, depth] v, v as depth rows of ldv floats.
template <int MR, int NV>
void weightRows(
    const float* p, int64_t ldp, const float* v, int64_t ldv, int64_t depth, float* o, int64_t ldo, const float* alpha)
{
    __m256 acc[MR][NV];
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i) {
        const __m256 a = _mm256_set1_ps(alpha[i]);
#pragma GCC unroll 8
        for (int j = 0; j < NV; ++j)
            acc[i][j] = _mm256_mul_ps(_mm256_loadu_ps(o + i * ldo + 8 * j), a);
    }
    for (int64_t e = 0; e < depth; ++e) {
        __m256 w[NV];
#pragma GCC unroll 8
        for (int j = 0; j < NV; ++j)
            w[j] = _mm256_loadu_ps(v + e * ldv + 8 * j);
#pragma GCC unroll 8
        for (int i = 0; i < MR; ++i) {
            const __m256 x = _mm256_broadcast_ss(p + i * ldp + e);
#pragma GCC unroll 8
            for (int j = 0; j < NV; ++j)
                acc[i][j] = _mm256_fmadd_ps(x, w[j], acc[i][j]);
        }
    }
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i)
#pragma GCC unroll 8
        for (int j = 0; j < NV; ++j)
            _mm256_storeu_ps(o + i * ldo + 8 * j, acc[i][j]);
}

using ScoreFn = void (*)(const float*, int64_t, const float*, int64_t, int64_t, float*, int64_t, float);
using WeightFn = void (*)(const float*, int64_t, const float*, int64_t, int64_t, float*, int64_t, const float*);

template <int... I> constexpr std::array<ScoreFn, sizeof...(I)> scoreTable(std::integer_sequence<int, I...>)
{
    return { &scoreRows<I + 1>... };
}

// Entries past weightRowsFor(NV) are never called; they repeat the largest one.
template <int NV, int... I> constexpr std::array<WeightFn, sizeof...(I)> weightTable(std::integer_sequence<int, I...>)
{
    return { &weightRows<std::min(I + 1, weightRowsFor(NV)), NV>... };
}

template <int... NV>
constexpr std::array<std::array<WeightFn, 8>, sizeof...(NV)> weightTables(std::integer_sequence<int, NV...>)
{
    return { weightTable<NV + 1>(std::make_integer_sequence<int, 8> {})... };
}

// The keys and values of every key-value head laid out for the two products: keys as
// panels of 16 (their elements k-major), values in parts of the weighted sum's columns
// (`part` vectors of 8), each part's rows of every key side by side: the weighted sum then
// reads one stream per call, where rows of the whole width would have it read one line of
// every row of a wider layout.
struct Layout {
    int64_t depth = 0; // the head size
    int64_t width = 0; // output columns padded to whole vectors
    int64_t panels = 0;
    int64_t keys = 0;
    int part = 1; // vectors per part of the weighted sum
    int64_t partFloats() const { return int64_t(part) * 8; }
    int64_t parts() const { return (width / 8 + part - 1) / part; }
    int64_t keyWords() const { return panels * kKeyPanel * depth; }
    int64_t valueWords() const { return parts() * keys * partFloats(); }
};

Layout layoutFor(const AttentionShape& s)
{
    Layout l;
    l.depth = s.headDim;
    l.width = (s.headDim + 7) / 8 * 8;
    l.panels = (s.keys + kKeyPanel - 1) / kKeyPanel;
    l.keys = s.keys;
    // Parts of three vectors (four rows a call) or of two (six rows), whichever leaves no
    // narrower part behind: a part of fewer vectors than the tile was made for wastes its
    // accumulators.
    const int64_t vectors = l.width / 8;
    l.part = vectors % 3 == 0 || vectors % 2 != 0 ? int(std::min<int64_t>(vectors, 3)) : 2;
    return l;
}

// One panel of keys and the values of the same keys.
void packPanel(
    const float* k, const float* v, const AttentionShape& s, const Layout& l, int64_t panel, float* keys, float* values)
{
    const int64_t hd = s.headDim;
    float* dst = keys + panel * kKeyPanel * l.depth;
    for (int j = 0; j < kKeyPanel; ++j) {
        const int64_t row = panel * kKeyPanel + j;
        for (int64_t e = 0; e < hd; ++e)
            dst[e * kKeyPanel + j] = row < s.keys ? k[row * s.kvStride + e] : 0.0f;
    }
    const int64_t end = std::min(s.keys, (panel + 1) * kKeyPanel);
    const int64_t partFloats = l.partFloats();
    for (int64_t c = 0; c < l.width; c += 8) {
        const int64_t part = c / partFloats;
        float* dst = values + part * l.keys * partFloats + (c - part * partFloats);
        for (int64_t row = panel * kKeyPanel; row < end; ++row)
            _mm256_storeu_ps(dst + row * partFloats, _mm256_maskload_ps(v + row * s.kvStride + c, firstLanes(hd - c)));
    }
}

// AVX2's arithmetic for the shared walk (flash_attention_driver.inc).
struct Avx2Kernel {
    using Word = float;
    using Layout = kernels::Layout;
    static constexpr int kKeyPanel = kernels::kKeyPanel;
    static constexpr int kScoreRows = kernels::kScoreRows;
    static constexpr int kLanes = 8;
    static constexpr int64_t kKeysPerStep = 1;
    static constexpr int64_t kProbabilityStride = kKeyBlock;

    static Layout layoutFor(const AttentionShape& s) { return kernels::layoutFor(s); }
    static void packPanel(const float* k, const float* v, const AttentionShape& s, const Layout& l, int64_t panel,
        float* keys, float* values)
    {
        kernels::packPanel(k, v, s, l, panel, keys, values);
    }
    static void packQuery(const float* src, int64_t hd, float* dst, int64_t) { std::copy_n(src, hd, dst); }

    static void score(int mr, const float* q, int64_t ldq, const float* k, int64_t depth, int64_t panels, float* s,
        int64_t lds, float scale)
    {
        static constexpr auto table = scoreTable(std::make_integer_sequence<int, kScoreRows> {});
        table[size_t(mr - 1)](q, ldq, k, depth, panels, s, lds, scale);
    }

    static int weightVectors(const Layout& l) { return l.part; }
    static constexpr int weightRowsFor(int nv) { return kernels::weightRowsFor(nv); }
    static void weight(int nv, int mr, const float* p, int64_t ldp, const float* v, int64_t ldv, int64_t depth,
        float* o, int64_t ldo, const float* alpha)
    {
        static constexpr auto table = weightTables(std::make_integer_sequence<int, kMaxWeightVectors> {});
        table[size_t(nv - 1)][size_t(mr - 1)](p, ldp, v, ldv, depth, o, ldo, alpha);
    }
    // Vector c of the output is in part c / part, whose rows of every key lie side by side.
    static const float* values(const Layout& l, const float* values, int64_t c, int64_t j0)
    {
        return values + (c / l.part * l.keys + j0) * l.partFloats();
    }
    static int64_t valueStride(const Layout& l) { return l.partFloats(); }

    // The scores past what the row sees (computed for a later row of the group, or for
    // padding) read as no score at all: their weights are zero.
    static __m256 tailScores(const float* sr, int64_t n)
    {
        const int64_t whole = n / 8 * 8;
        const __m256 noMaximum = _mm256_set1_ps(kNoMaximum);
        return n > whole
            ? _mm256_blendv_ps(noMaximum, _mm256_loadu_ps(sr + whole), _mm256_castsi256_ps(firstLanes(n - whole)))
            : noMaximum;
    }

    static float rowMaximum(const float* sr, int64_t n)
    {
        const int64_t whole = n / 8 * 8;
        const __m256 noMaximum = _mm256_set1_ps(kNoMaximum);
        // Four running maxima: one would wait on the latency of each vmaxps.
        __m256 mx = tailScores(sr, n), mx1 = noMaximum, mx2 = noMaximum, mx3 = noMaximum;
        int64_t c = 0;
        for (; c + 32 <= whole; c += 32) {
            mx = _mm256_max_ps(mx, _mm256_loadu_ps(sr + c));
            mx1 = _mm256_max_ps(mx1, _mm256_loadu_ps(sr + c + 8));
            mx2 = _mm256_max_ps(mx2, _mm256_loadu_ps(sr + c + 16));
            mx3 = _mm256_max_ps(mx3, _mm256_loadu_ps(sr + c + 24));
        }
        for (; c < whole; c += 8)
            mx = _mm256_max_ps(mx, _mm256_loadu_ps(sr + c));
        return hmax(_mm256_max_ps(_mm256_max_ps(mx, mx1), _mm256_max_ps(mx2, mx3)));
    }

    static float rescale(float t) { return std::exp2(std::max(t, -200.0f)); }

    static float probabilities(const float* sr, int64_t n, int64_t kb, float maximum, float* pr)
    {
        const int64_t whole = n / 8 * 8;
        const __m256 m = _mm256_set1_ps(maximum);
        __m256 total = _mm256_setzero_ps(), total1 = _mm256_setzero_ps();
        int64_t c = 0;
        for (; c + 16 <= whole; c += 16) {
            const __m256 e = exp2Negative(_mm256_sub_ps(_mm256_loadu_ps(sr + c), m));
            const __m256 e1 = exp2Negative(_mm256_sub_ps(_mm256_loadu_ps(sr + c + 8), m));
            total = _mm256_add_ps(total, e);
            total1 = _mm256_add_ps(total1, e1);
            _mm256_storeu_ps(pr + c, e);
            _mm256_storeu_ps(pr + c + 8, e1);
        }
        for (; c < whole; c += 8) {
            const __m256 e = exp2Negative(_mm256_sub_ps(_mm256_loadu_ps(sr + c), m));
            total = _mm256_add_ps(total, e);
            _mm256_storeu_ps(pr + c, e);
        }
        total = _mm256_add_ps(total, total1);
        if (n > whole) {
            const __m256 e = exp2Negative(_mm256_sub_ps(tailScores(sr, n), m));
            total = _mm256_add_ps(total, e);
            _mm256_storeu_ps(pr + c, e);
            c += 8;
        }
        // The rows after it in a group of the weighted sum may see further.
        for (; c < kb; c += 8)
            _mm256_storeu_ps(pr + c, _mm256_setzero_ps());
        return hsum(total);
    }

    static void storeRow(const float* o, int64_t hd, float inverse, float* dst)
    {
        const __m256 inv = _mm256_set1_ps(inverse);
        // Masked stores only for a partial last vector: they are slow on some processors.
        int64_t c = 0;
        for (; c + 8 <= hd; c += 8)
            _mm256_storeu_ps(dst + c, _mm256_mul_ps(_mm256_loadu_ps(o + c), inv));
        if (c < hd)
            _mm256_maskstore_ps(dst + c, firstLanes(hd - c), _mm256_mul_ps(_mm256_loadu_ps(o + c), inv));
    }
};

} // namespace

void flashAttentionAvx2(const float* q, const float* k, const float* v, const AttentionShape& s, float* out)
{
    run<Avx2Kernel>(q, k, v, s, out);
}

#else

void flashAttentionAvx2(const float*, const float*, const float*, const AttentionShape&, float*)
{
    throw std::logic_error("AVX2 kernels are not built in");
}

#endif

} // namespace tavik::vlm::kernels

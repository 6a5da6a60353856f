// Compiled with -mavx2 -mfma; only called when the active kernel level includes them.
// The same walk as the AVX-512 kernel (blocks of keys, an online softmax per query) in
// float, with tiles for the sixteen 8-lane registers of AVX2.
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

namespace {

// Keys per panel of the score product (two vectors of eight columns): with six query rows
// that is twelve accumulators, two key vectors and a broadcast in the sixteen registers.
constexpr int kKeyPanel = 16;
constexpr int kScoreRows = 6;
// Keys per step of the online softmax: a step's keys and values (96 KB each for a head of
// 64) stay in L2 while every query of the task passes over them.
constexpr int64_t kKeyBlock = 384;
static_assert(kKeyBlock % kKeyPanel == 0, "a key block is whole panels");
constexpr int64_t kQueryBlock = 128;
// Below every real score, but far enough from -inf that subtracting it stays finite.
constexpr float kNoMaximum = -1e30f;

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

inline float horizontalMax(__m256 x)
{
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_movehdup_ps(m));
    return _mm_cvtss_f32(m);
}

inline float horizontalSum(__m256 x)
{
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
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

struct TaskBuffers {
    std::vector<float> queries, probabilities, scores, output, maximum, sum, alpha;
};

// One task: queries [q0, q0 + rows) of head h against the keys they see.
void runTask(const float* q, const AttentionShape& s, const Layout& l, const float* keys, const float* values, int h,
    int64_t q0, int64_t rows, float* out)
{
    static constexpr auto scores = scoreTable(std::make_integer_sequence<int, kScoreRows> {});
    static constexpr auto weights = weightTables(std::make_integer_sequence<int, kMaxWeightVectors> {});
    const int64_t hd = s.headDim;
    const int64_t vectors = l.width / 8;
    const int nv = l.part;
    const int weightRows = weightRowsFor(nv);
    const int64_t offset = s.keys - s.queries;
    const int64_t visible = s.causal ? std::min(s.keys, offset + q0 + rows) : s.keys;
    // Keys row r sees, counted from key j0 of a block (at most the block's kb).
    auto seen = [&](int64_t r, int64_t j0, int64_t kb) {
        return s.causal ? std::clamp<int64_t>(offset + q0 + r + 1 - j0, 0, kb) : kb;
    };
    const float scale = 1.44269504088896341f / std::sqrt(float(hd)); // log2(e): the softmax runs on 2^x
    thread_local TaskBuffers b;
    const int64_t ldp = kKeyBlock;
    b.probabilities.resize(size_t(rows * ldp));
    b.scores.resize(size_t(kScoreRows * kKeyBlock));
    b.output.assign(size_t(rows * l.width), 0.0f);
    b.maximum.assign(size_t(rows), kNoMaximum);
    b.sum.assign(size_t(rows), 0.0f);
    b.alpha.resize(size_t(rows));

    // The task's queries side by side: rows of a projection's output lie a multiple of 4 KB
    // apart, so the score kernel's rows would share a set of the first-level cache.
    const float* qp = q + q0 * s.qStride + int64_t(h) * hd;
    const int64_t ldq = l.depth;
    b.queries.resize(size_t(rows * ldq));
    for (int64_t r = 0; r < rows; ++r)
        std::copy_n(qp + r * s.qStride, hd, b.queries.data() + r * ldq);
    const float* qw = b.queries.data();
    const __m256 noMaximum = _mm256_set1_ps(kNoMaximum);

    for (int64_t j0 = 0; j0 < visible; j0 += kKeyBlock) {
        const int64_t kb = std::min(kKeyBlock, visible - j0);
        // Rows that see none of this block (the causal triangle above the diagonal) skip it.
        const int64_t first = s.causal ? std::clamp<int64_t>(j0 - offset - q0, 0, rows) : 0;
        for (int64_t r = first; r < rows; r += kScoreRows) {
            const int mr = int(std::min<int64_t>(kScoreRows, rows - r));
            const int64_t panels = (seen(r + mr - 1, j0, kb) + kKeyPanel - 1) / kKeyPanel;
            scores[size_t(mr - 1)](qw + r * ldq, ldq, keys + j0 / kKeyPanel * kKeyPanel * l.depth, l.depth, panels,
                b.scores.data(), kKeyBlock, scale);
            // The online softmax of these rows: a new maximum scales what was summed so far.
            for (int i = 0; i < mr; ++i) {
                const int64_t row = r + i;
                const int64_t n = seen(row, j0, kb);
                const float* sr = b.scores.data() + i * kKeyBlock;
                const int64_t whole = n / 8 * 8;
                // The scores past what the row sees (computed for a later row of the
                // group, or for padding) read as no score at all: their weights are zero.
                const __m256 tailScores = n > whole ? _mm256_blendv_ps(noMaximum, _mm256_loadu_ps(sr + whole),
                                              _mm256_castsi256_ps(firstLanes(n - whole)))
                                                    : noMaximum;
                // Four running maxima: one would wait on the latency of each vmaxps.
                __m256 mx = tailScores, mx1 = noMaximum, mx2 = noMaximum, mx3 = noMaximum;
                int64_t c = 0;
                for (; c + 32 <= whole; c += 32) {
                    mx = _mm256_max_ps(mx, _mm256_loadu_ps(sr + c));
                    mx1 = _mm256_max_ps(mx1, _mm256_loadu_ps(sr + c + 8));
                    mx2 = _mm256_max_ps(mx2, _mm256_loadu_ps(sr + c + 16));
                    mx3 = _mm256_max_ps(mx3, _mm256_loadu_ps(sr + c + 24));
                }
                for (; c < whole; c += 8)
                    mx = _mm256_max_ps(mx, _mm256_loadu_ps(sr + c));
                mx = _mm256_max_ps(_mm256_max_ps(mx, mx1), _mm256_max_ps(mx2, mx3));
                const float old = b.maximum[size_t(row)];
                // A whole power of two, so that rescaling by 2^(old - now) is exact.
                const float now = std::max(old, std::ceil(horizontalMax(mx)));
                const __m256 m = _mm256_set1_ps(now);
                const float alpha = std::exp2(std::max(old - now, -200.0f));
                b.alpha[size_t(row)] = alpha;
                b.maximum[size_t(row)] = now;
                float* pr = b.probabilities.data() + row * ldp;
                __m256 total = _mm256_setzero_ps(), total1 = _mm256_setzero_ps();
                c = 0;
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
                    const __m256 e = exp2Negative(_mm256_sub_ps(tailScores, m));
                    total = _mm256_add_ps(total, e);
                    _mm256_storeu_ps(pr + c, e);
                    c += 8;
                }
                // The rows after it in a group of the weighted sum may see further.
                for (; c < kb; c += 8)
                    _mm256_storeu_ps(pr + c, _mm256_setzero_ps());
                b.sum[size_t(row)] = b.sum[size_t(row)] * alpha + horizontalSum(total);
            }
        }
        for (int64_t r = first; r < rows; r += weightRows) {
            const int mr = int(std::min<int64_t>(weightRows, rows - r));
            const int64_t steps = seen(r + mr - 1, j0, kb);
            for (int64_t c = 0; c < vectors; c += nv) {
                const int64_t part = std::min<int64_t>(nv, vectors - c);
                weights[size_t(part - 1)][size_t(mr - 1)](b.probabilities.data() + r * ldp, ldp,
                    values + (c / nv * l.keys + j0) * l.partFloats(), l.partFloats(), steps,
                    b.output.data() + r * l.width + 8 * c, l.width, b.alpha.data() + r);
            }
        }
    }

    float* op = out + q0 * s.outStride + int64_t(h) * hd;
    for (int64_t r = 0; r < rows; ++r) {
        const __m256 inv = _mm256_set1_ps(1.0f / b.sum[size_t(r)]);
        // Masked stores only for a partial last vector: they are slow on some processors.
        int64_t c = 0;
        for (; c + 8 <= hd; c += 8)
            _mm256_storeu_ps(
                op + r * s.outStride + c, _mm256_mul_ps(_mm256_loadu_ps(b.output.data() + r * l.width + c), inv));
        if (c < hd)
            _mm256_maskstore_ps(op + r * s.outStride + c, firstLanes(hd - c),
                _mm256_mul_ps(_mm256_loadu_ps(b.output.data() + r * l.width + c), inv));
    }
}

} // namespace

void flashAttentionAvx2(const float* q, const float* k, const float* v, const AttentionShape& s, float* out)
{
    if (s.headDim > kMaxHeadDim)
        throw std::invalid_argument("head size too large for the attention kernel");
    const Layout l = layoutFor(s);
    // On the calling thread, so that two callers never share it; kept from call to call, in
    // 2 MB pages. (Workers see their own copy of a thread_local: they get plain pointers.)
    thread_local std::vector<float, LargeAllocator<float>> keyBuffer, valueBuffer;
    keyBuffer.resize(size_t(l.keyWords() * s.kvHeads));
    valueBuffer.resize(size_t(l.valueWords() * s.kvHeads));
    float* keys = keyBuffer.data();
    float* values = valueBuffer.data();
    auto& pool = ThreadPool::shared();
    pool.parallelFor(l.panels * s.kvHeads, 4, [&](int64_t t0, int64_t t1) {
        for (int64_t t = t0; t < t1; ++t) {
            const int64_t kvh = t / l.panels;
            packPanel(k + kvh * s.headDim, v + kvh * s.headDim, s, l, t % l.panels, keys + kvh * l.keyWords(),
                values + kvh * l.valueWords());
        }
    });
    const int64_t blocks = (s.queries + kQueryBlock - 1) / kQueryBlock;
    const int group = s.heads / s.kvHeads;
    pool.parallelFor(blocks * s.heads, 1, [&](int64_t t0, int64_t t1) {
        for (int64_t t = t0; t < t1; ++t) {
            // Head-major, so the threads work through one head's keys together; a causal
            // head's last blocks see the most keys, so they go first.
            const int h = int(t / blocks);
            const int64_t q0 = (s.causal ? blocks - 1 - t % blocks : t % blocks) * kQueryBlock;
            const int64_t kvh = h / group;
            runTask(q, s, l, keys + kvh * l.keyWords(), values + kvh * l.valueWords(), h, q0,
                std::min(kQueryBlock, s.queries - q0), out);
        }
    });
}

#else

void flashAttentionAvx2(const float*, const float*, const float*, const AttentionShape&, float*)
{
    throw std::logic_error("AVX2 kernels are not built in");
}

#endif

} // namespace tavik::vlm::kernels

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

// Keys per panel of the score product (three vectors of sixteen columns).
constexpr int kKeyPanel = 48;
// Keys per step of the online softmax: a step's keys and values (48 KB each in bf16 for a
// head of 64, 192 KB in float for one of 128) stay in L2 while every query of the task
// passes over them, and each row's once-a-step work (its maximum, sum and rescaling) is
// spread over enough keys.
constexpr int64_t kKeyBlock = 384;
static_assert(kKeyBlock % kKeyPanel == 0 && kKeyBlock % 32 == 0, "a key block is whole panels and pairs");
// Queries per task and rows per call of the score kernel.
constexpr int64_t kQueryBlock = 128;
constexpr int kScoreRows = 8;
// Below every real score, but far enough from -inf that subtracting it stays finite.
constexpr float kNoMaximum = -1e30f;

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

template <class T> struct TaskBuffers {
    std::vector<typename T::Word> queries, probabilities;
    std::vector<float> scores, output, maximum, sum, alpha;
};

// One task: queries [q0, q0 + rows) of head h against the keys they see.
template <class T>
void runTask(const float* q, const AttentionShape& s, const Layout<T>& l, const typename T::Word* keys,
    const typename T::Word* values, int h, int64_t q0, int64_t rows, float* out)
{
    using Word = typename T::Word;
    static constexpr auto scores = scoreTable<T>(std::make_integer_sequence<int, kScoreRows> {});
    static constexpr auto weights = weightTables<T>(std::make_integer_sequence<int, 8> {});
    const int64_t hd = s.headDim;
    // The output columns in as few parts of at most 5 vectors as the head needs: wider parts
    // leave room for so few rows that each row's pass streams the values from L2 again.
    const int64_t vectors = l.width / 16;
    const int64_t parts = (vectors + 4) / 5;
    const int nv = int((vectors + parts - 1) / parts);
    const int weightRows = weightRowsFor(nv);
    const int64_t offset = s.keys - s.queries;
    const int64_t visible = s.causal ? std::min(s.keys, offset + q0 + rows) : s.keys;
    // Keys row r sees, counted from key j0 of a block (at most the block's kb).
    auto seen = [&](int64_t r, int64_t j0, int64_t kb) {
        return s.causal ? std::clamp<int64_t>(offset + q0 + r + 1 - j0, 0, kb) : kb;
    };
    const float scale = 1.44269504088896341f / std::sqrt(float(hd)); // log2(e): the softmax runs on 2^x
    thread_local TaskBuffers<T> b;
    const int64_t ldp = kKeyBlock / 16 * T::kWordsPer16;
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
    for (int64_t r = 0; r < rows; ++r) {
        Word* dst = b.queries.data() + r * ldq;
        if constexpr (std::is_same_v<T, Bf16Inputs>) {
            for (int64_t e = 0; e < ldq; e += 8) {
                const int64_t n = std::min<int64_t>(8, ldq - e);
                _mm256_mask_storeu_epi32(
                    dst + e, __mmask8((1u << n) - 1), bf16Words(qp + r * s.qStride + 2 * e, hd - 2 * e));
            }
        } else {
            std::copy_n(qp + r * s.qStride, hd, dst);
        }
    }
    const Word* qw = b.queries.data();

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
                const int64_t whole = n / 16 * 16;
                const __mmask16 tail = firstLanes(n - whole);
                __m512 mx = _mm512_mask_loadu_ps(_mm512_set1_ps(kNoMaximum), tail, sr + whole);
                for (int64_t c = 0; c < whole; c += 16)
                    mx = _mm512_max_ps(mx, _mm512_loadu_ps(sr + c));
                const float old = b.maximum[size_t(row)];
                // A whole power of two: the rescaling by 2^(old - now) is then exact, and so a
                // probability rounded to bf16 under an early maximum is the one it would be
                // under the last (the result does not depend on the order of the keys).
                const float now = std::max(old, std::ceil(_mm512_reduce_max_ps(mx)));
                const __m512 m = _mm512_set1_ps(now);
                const float alpha = _mm512_cvtss_f32(exp2Masked<6>(1, _mm512_set1_ps(old - now)));
                b.alpha[size_t(row)] = alpha;
                b.maximum[size_t(row)] = now;
                Word* pr = b.probabilities.data() + row * ldp;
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
                b.sum[size_t(row)] = b.sum[size_t(row)] * alpha + _mm512_reduce_add_ps(total);
            }
        }
        for (int64_t r = first; r < rows; r += weightRows) {
            const int mr = int(std::min<int64_t>(weightRows, rows - r));
            const int64_t steps = (seen(r + mr - 1, j0, kb) + T::kKeysPerStep - 1) / T::kKeysPerStep;
            for (int64_t c = 0; c < vectors; c += nv) {
                const int64_t part = std::min<int64_t>(nv, vectors - c);
                weights[size_t(part - 1)][size_t(mr - 1)](b.probabilities.data() + r * ldp, ldp,
                    values + j0 / T::kKeysPerStep * l.width + 16 * c, l.width, steps,
                    b.output.data() + r * l.width + 16 * c, l.width, b.alpha.data() + r);
            }
        }
    }

    float* op = out + q0 * s.outStride + int64_t(h) * hd;
    for (int64_t r = 0; r < rows; ++r) {
        const __m512 inv = _mm512_set1_ps(1.0f / b.sum[size_t(r)]);
        for (int64_t c = 0; c < hd; c += 16)
            _mm512_mask_storeu_ps(op + r * s.outStride + c, firstLanes(hd - c),
                _mm512_mul_ps(_mm512_loadu_ps(b.output.data() + r * l.width + c), inv));
    }
}

template <class T> void run(const float* q, const float* k, const float* v, const AttentionShape& s, float* out)
{
    using Word = typename T::Word;
    if (s.headDim > kMaxHeadDim)
        throw std::invalid_argument("head size too large for the attention kernel");
    const Layout<T> l = layoutFor<T>(s);
    // On the calling thread, so that two callers never share it; kept from call to call, in
    // 2 MB pages (a vision tower's take about 17 MB).
    // (Workers see their own copy of a thread_local: they get plain pointers.)
    thread_local std::vector<Word, LargeAllocator<Word>> keyBuffer, valueBuffer;
    keyBuffer.resize(size_t(l.keyWords() * s.kvHeads));
    valueBuffer.resize(size_t(l.valueWords() * s.kvHeads));
    Word* keys = keyBuffer.data();
    Word* values = valueBuffer.data();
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
            // head's last blocks see the most keys, so they go first and the small ones fill
            // in at the end.
            const int h = int(t / blocks);
            const int64_t q0 = (s.causal ? blocks - 1 - t % blocks : t % blocks) * kQueryBlock;
            const int64_t kvh = h / group;
            runTask<T>(q, s, l, keys + kvh * l.keyWords(), values + kvh * l.valueWords(), h, q0,
                std::min(kQueryBlock, s.queries - q0), out);
        }
    });
}

} // namespace

void flashAttentionAvx512(
    const float* q, const float* k, const float* v, const AttentionShape& shape, bool bf16, float* out)
{
    if (bf16)
        run<Bf16Inputs>(q, k, v, shape, out);
    else
        run<FloatInputs>(q, k, v, shape, out);
}

#else

void flashAttentionAvx512(const float*, const float*, const float*, const AttentionShape&, bool, float*)
{
    throw std::logic_error("AVX-512 kernels are not built in");
}

#endif

} // namespace tavik::vlm::kernels

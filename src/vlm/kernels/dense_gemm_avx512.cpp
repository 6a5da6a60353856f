// Compiled with the AVX-512 flags (F, BW, VL, DQ, BF16); only called when denseGemmAvailable()
// (and, for the bf16 loops, denseGemmBf16Available()) says so.
#include "vlm/kernels/dense_gemm_kernels.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512BF16__)
// GCC 12 warns inside its own AVX-512 headers as if they were our variables.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
// Set only when the checked target features are all defined; otherwise the stubs at the end, which
// throw, are compiled instead.
#define TAVIK_HAVE_AVX512 1
#endif

#include <algorithm>
#include <stdexcept>

namespace tavik::vlm::kernels::gemm {

#ifdef TAVIK_HAVE_AVX512

namespace {

// A panel of 48 columns is three vectors of 16 floats, so a micro-kernel keeps MR x 3 sums; at 8
// rows that is 24 accumulators.
constexpr int kVectors = kPanel / 16;

// Writes MR x 48 sums to c: added to what is there after the first block of k, with the
// bias after the last; columns from `width` on do not exist.
template <int MR>
inline void storeSums(__m512 (&acc)[MR][kVectors], float* c, int64_t ldc, int width, bool add, const float* bias)
{
    // One mask per vector of the panel. For width 20: vector 0 gets 0xffff, vector 1 gets 0xf (w =
    // 4), vector 2 gets 0 (w = -12).
    __mmask16 mask[kVectors];
    for (int j = 0; j < kVectors; ++j) {
        const int w = width - 16 * j;
        mask[j] = w >= 16 ? __mmask16(0xffff) : w <= 0 ? __mmask16(0) : __mmask16((1u << w) - 1);
    }
    // Bias is loaded under the same masks, so a partial panel never reads bias past its width.
    __m512 b[kVectors];
    for (int j = 0; j < kVectors; ++j)
        b[j] = bias ? _mm512_maskz_loadu_ps(mask[j], bias + 16 * j) : _mm512_setzero_ps();
    for (int i = 0; i < MR; ++i)
        for (int j = 0; j < kVectors; ++j) {
            // Vectors wholly past the width are skipped, and no load or store touches their
            // columns.
            if (!mask[j])
                continue;
            float* out = c + i * ldc + 16 * j;
            __m512 v = _mm512_add_ps(acc[i][j], b[j]);
            // Only later blocks of k add to c; the first block overwrites whatever c held.
            if (add)
                v = _mm512_add_ps(v, _mm512_maskz_loadu_ps(mask[j], out));
            _mm512_mask_storeu_ps(out, mask[j], v);
        }
}

template <int MR>
void microFloat(const float* a, int64_t lda, const float* b, int64_t kc, float* c, int64_t ldc, int width, bool add,
    const float* bias)
{
    __m512 acc[MR][kVectors];
    for (int i = 0; i < MR; ++i)
        for (int j = 0; j < kVectors; ++j)
            acc[i][j] = _mm512_setzero_ps();
    // Each k loads the panel's three weight vectors once and reuses them for all MR rows, so only
    // the broadcast is per row.
    for (int64_t kk = 0; kk < kc; ++kk) {
        __m512 w[kVectors];
        for (int j = 0; j < kVectors; ++j)
            w[j] = _mm512_loadu_ps(b + kk * kPanel + 16 * j);
        for (int i = 0; i < MR; ++i) {
            const __m512 x = _mm512_set1_ps(a[i * lda + kk]);
            for (int j = 0; j < kVectors; ++j)
                acc[i][j] = _mm512_fmadd_ps(x, w[j], acc[i][j]);
        }
    }
    storeSums<MR>(acc, c, ldc, width, add, bias);
}

// The same over pairs of k: each 32-bit word of the inputs holds two bf16 values, each
// word of a panel the matching two weights of one column.
template <int MR, bool Split>
void microBf16(const uint32_t* high, const uint32_t* low, int64_t lda, const uint32_t* b, int64_t pairs, float* c,
    int64_t ldc, int width, bool add, const float* bias)
{
    __m512 acc[MR][kVectors];
    for (int i = 0; i < MR; ++i)
        for (int j = 0; j < kVectors; ++j)
            acc[i][j] = _mm512_setzero_ps();
    // Each step covers two k values: vdpbf16ps multiplies both bf16 halves of a word by the
    // matching weight halves and adds the two products to each float lane.
    for (int64_t p = 0; p < pairs; ++p) {
        __m512bh w[kVectors];
        for (int j = 0; j < kVectors; ++j)
            w[j] = (__m512bh)_mm512_loadu_si512(b + p * kPanel + 16 * j);
        for (int i = 0; i < MR; ++i) {
            // The 32-bit word holds the row's inputs for k = 2p and 2p + 1, broadcast to all 16
            // lanes.
            const __m512bh x = (__m512bh)_mm512_set1_epi32(int(high[i * lda + p]));
            for (int j = 0; j < kVectors; ++j)
                acc[i][j] = _mm512_dpbf16_ps(acc[i][j], x, w[j]);
            // With the split, the same weights are multiplied by the low parts as well, so the sum
            // approximates (high + low) times w.
            if constexpr (Split) {
                const __m512bh r = (__m512bh)_mm512_set1_epi32(int(low[i * lda + p]));
                for (int j = 0; j < kVectors; ++j)
                    acc[i][j] = _mm512_dpbf16_ps(acc[i][j], r, w[j]);
            }
        }
    }
    storeSums<MR>(acc, c, ldc, width, add, bias);
}

template <int MR> void floatRows(const Tile& t, int64_t r, int64_t k0, int64_t kc, bool add, bool last)
{
    const float* b = static_cast<const float*>(t.b);
    for (int64_t p = 0; p * kPanel < t.cols; ++p) {
        const int width = int(std::min<int64_t>(kPanel, t.cols - p * kPanel));
        // Panel p begins at p * k * kPanel floats, and the block at k0 * kPanel within it. Bias is
        // passed only on the last block, so it is added once.
        microFloat<MR>(t.a + r * t.lda + k0, t.lda, b + (p * t.k + k0) * kPanel, kc, t.c + r * t.ldc + p * kPanel,
            t.ldc, width, add, last && t.bias ? t.bias + p * kPanel : nullptr);
    }
}

template <int MR> void bf16Rows(const Tile& t, int64_t r, int64_t p0, int64_t pc, bool add, bool last)
{
    const uint32_t* b = static_cast<const uint32_t*>(t.b);
    // Odd k rounds up. For k = 5 there are 3 pairs, and the last pair's second half is zero.
    const int64_t pairs = (t.k + 1) / 2;
    for (int64_t p = 0; p * kPanel < t.cols; ++p) {
        const int width = int(std::min<int64_t>(kPanel, t.cols - p * kPanel));
        const uint32_t* panel = b + (p * pairs + p0) * kPanel;
        float* c = t.c + r * t.ldc + p * kPanel;
        const float* bias = last && t.bias ? t.bias + p * kPanel : nullptr;
        // The input row stride lda counts pairs, so p0 here is in the same units.
        const uint32_t* high = t.aHigh + r * t.lda + p0;
        if (t.aLow)
            microBf16<MR, true>(high, t.aLow + r * t.lda + p0, t.lda, panel, pc, c, t.ldc, width, add, bias);
        else
            microBf16<MR, false>(high, nullptr, t.lda, panel, pc, c, t.ldc, width, add, bias);
    }
}

// Calls Rows<mr> for the rows left (1 to kRows).
template <template <int> class Rows, class... Args> void byRowCount(int64_t mr, Args... args)
{
    // The callers pass min(kRows, rows left), so mr is 1 to 8, and the default case is 8.
    switch (mr) {
    case 1:
        return Rows<1>::run(args...);
    case 2:
        return Rows<2>::run(args...);
    case 3:
        return Rows<3>::run(args...);
    case 4:
        return Rows<4>::run(args...);
    case 5:
        return Rows<5>::run(args...);
    case 6:
        return Rows<6>::run(args...);
    case 7:
        return Rows<7>::run(args...);
    default:
        return Rows<8>::run(args...);
    }
}

// The wrappers exist because a template template parameter takes class templates, not function
// templates.
template <int MR> struct FloatRows {
    static void run(const Tile& t, int64_t r, int64_t k0, int64_t kc, bool add, bool last)
    {
        floatRows<MR>(t, r, k0, kc, add, last);
    }
};

template <int MR> struct Bf16Rows {
    static void run(const Tile& t, int64_t r, int64_t p0, int64_t pc, bool add, bool last)
    {
        bf16Rows<MR>(t, r, p0, pc, add, last);
    }
};

static_assert(kRows == 8, "byRowCount covers 1 to 8 rows");

} // namespace

void tileFloatAvx512(const Tile& t)
{
    // Blocks of k are the outer loop, so a block of the tile's panels is reused by every row
    // before the next block is read. For k = 600 the blocks are [0, 256) writing, [256, 512)
    // adding, and [512, 600) adding plus bias.
    for (int64_t k0 = 0; k0 < t.k; k0 += kBlock) {
        const int64_t kc = std::min(kBlock, t.k - k0);
        for (int64_t r = 0; r < t.rows; r += kRows)
            byRowCount<FloatRows>(std::min<int64_t>(kRows, t.rows - r), t, r, k0, kc, k0 > 0, k0 + kc >= t.k);
    }
}

void tileBf16Avx512(const Tile& t)
{
    const int64_t pairs = (t.k + 1) / 2;
    // 128 pairs keep the block at the same 256 k values as the float loop.
    const int64_t block = kBlock / 2;
    for (int64_t p0 = 0; p0 < pairs; p0 += block) {
        const int64_t pc = std::min(block, pairs - p0);
        for (int64_t r = 0; r < t.rows; r += kRows)
            byRowCount<Bf16Rows>(std::min<int64_t>(kRows, t.rows - r), t, r, p0, pc, p0 > 0, p0 + pc >= pairs);
    }
}

void splitBf16Avx512(const float* x, int64_t rows, int64_t k, uint32_t* high, uint32_t* low, int64_t ld)
{
    for (int64_t r = 0; r < rows; ++r) {
        const float* in = x + r * k;
        uint16_t* h = reinterpret_cast<uint16_t*>(high + r * ld);
        uint16_t* l = low ? reinterpret_cast<uint16_t*>(low + r * ld) : nullptr;
        // The loop covers the whole padded row of 2 * ld halves. For k = 5 and ld = 3, the load
        // mask is 0x1f and the store mask 0x3f, so the sixth half gets the zero from the masked
        // load.
        for (int64_t e = 0; e < 2 * ld; e += 16) {
            const int64_t left = k - e;
            const __mmask16 mask = left >= 16 ? __mmask16(0xffff)
                : left <= 0                   ? __mmask16(0)
                                              : __mmask16((1u << left) - 1);
            const __m512 v = _mm512_maskz_loadu_ps(mask, in + e);
            const __m256i hv = (__m256i)_mm512_cvtneps_pbh(v);
            const __mmask16 store = __mmask16(2 * ld - e >= 16 ? 0xffff : (1u << (2 * ld - e)) - 1);
            _mm256_mask_storeu_epi16(h + e, store, hv);
            if (l) {
                // Widening the bf16 high part and shifting it left by 16 gives its exact float
                // value. v - back is what rounding lost, and that remainder is rounded again for
                // the low part.
                const __m512 back = _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(hv), 16));
                const __m256i lv = (__m256i)_mm512_cvtneps_pbh(_mm512_sub_ps(v, back));
                _mm256_mask_storeu_epi16(l + e, store, lv);
            }
        }
    }
}

#else

// Calling any entry point of a build without these kernels throws std::logic_error instead of
// executing instructions the build lacks.
void tileFloatAvx512(const Tile&)
{
    throw std::logic_error("AVX-512 kernels are not built in");
}

void tileBf16Avx512(const Tile&)
{
    throw std::logic_error("AVX-512 kernels are not built in");
}

void splitBf16Avx512(const float*, int64_t, int64_t, uint32_t*, uint32_t*, int64_t)
{
    throw std::logic_error("AVX-512 kernels are not built in");
}

#endif

} // namespace tavik::vlm::kernels::gemm

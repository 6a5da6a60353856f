// Compiled with the AVX-512 flags (F, BW, VL, DQ, VNNI); only called on the VNNI level.
#include "vlm/kernels/quant_gemm.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VNNI__)
// GCC 12 warns inside its own AVX-512 headers as if they were our variables.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#define TAVIK_HAVE_AVX512 1
#endif

#include <algorithm>
#include <cstring>
#include <utility>

namespace tavik::vlm::kernels::int8gemm {

#ifdef TAVIK_HAVE_AVX512

namespace {

// One register tile: MB blocks of 16 input rows times NJ output columns over `groups`
// groups of k, added to the float sums at c[j] + 16 i.
struct Panel {
    const int8_t* a[3]; // the blocks' codes at the first k
    const float* xScale[3]; // [group][16]
    const float* xSum[3];
    const uint8_t* w[4]; // the columns' weight codes at the first k, one byte each
    const float* wScale[4]; // [group]
    const float* wBias[4];
    float* c[4];
    int64_t groups = 0;
    int steps = 0; // k / 4 per group
};

// Wide: 16-bit codes and weights, two k per lane (vpdpwssd); else 8-bit, four (vpdpbusd).
template <bool Wide, int MB, int NJ> void tile(const Panel& p)
{
    __m512 acc[MB][NJ];
    for (int i = 0; i < MB; ++i)
        for (int j = 0; j < NJ; ++j)
            acc[i][j] = _mm512_loadu_ps(p.c[j] + 16 * i);
    const int8_t* a[MB];
    for (int i = 0; i < MB; ++i)
        a[i] = p.a[i];
    const uint8_t* w[NJ];
    for (int j = 0; j < NJ; ++j)
        w[j] = p.w[j];
    for (int64_t g = 0; g < p.groups; ++g) {
        __m512i dot[MB][NJ];
        for (int i = 0; i < MB; ++i)
            for (int j = 0; j < NJ; ++j)
                dot[i][j] = _mm512_setzero_si512();
        for (int s = 0; s < p.steps; ++s) {
            __m512i av[MB];
            for (int i = 0; i < MB; ++i) {
                av[i] = _mm512_loadu_si512(a[i]);
                a[i] += 64;
            }
            for (int j = 0; j < NJ; ++j) {
                int32_t four;
                std::memcpy(&four, w[j], 4);
                w[j] += 4;
                const __m512i wv = _mm512_set1_epi32(four);
                for (int i = 0; i < MB; ++i) {
                    if constexpr (Wide)
                        dot[i][j] = _mm512_dpwssd_epi32(dot[i][j], wv, av[i]);
                    else
                        dot[i][j] = _mm512_dpbusd_epi32(dot[i][j], wv, av[i]);
                }
            }
        }
        for (int i = 0; i < MB; ++i) {
            const __m512 xs = _mm512_loadu_ps(p.xScale[i] + 16 * g);
            const __m512 xm = _mm512_loadu_ps(p.xSum[i] + 16 * g);
            for (int j = 0; j < NJ; ++j) {
                const __m512 f = _mm512_mul_ps(_mm512_cvtepi32_ps(dot[i][j]), xs);
                acc[i][j] = _mm512_fmadd_ps(f, _mm512_set1_ps(p.wScale[j][g]), acc[i][j]);
                acc[i][j] = _mm512_fmadd_ps(xm, _mm512_set1_ps(p.wBias[j][g]), acc[i][j]);
            }
        }
    }
    for (int i = 0; i < MB; ++i)
        for (int j = 0; j < NJ; ++j)
            _mm512_storeu_ps(p.c[j] + 16 * i, acc[i][j]);
}

template <bool Wide, int MB> void tileOf(const Panel& p, int nj)
{
    switch (nj) {
    case 4:
        tile<Wide, MB, 4>(p);
        break;
    case 3:
        tile<Wide, MB, 3>(p);
        break;
    case 2:
        tile<Wide, MB, 2>(p);
        break;
    default:
        tile<Wide, MB, 1>(p);
        break;
    }
}

template <bool Wide> void runTile(const Panel& p, int mb, int nj)
{
    if (mb == 3)
        tileOf<Wide, 3>(p, nj);
    else if (mb == 2)
        tileOf<Wide, 2>(p, nj);
    else
        tileOf<Wide, 1>(p, nj);
}

#include "vlm/kernels/quant_gemm_input_rows.inc"
#include "vlm/kernels/quant_gemm_nibbles.inc"

// `len` byte codes (a multiple of 32) as 16-bit words.
void widenBytes(const uint8_t* src, int64_t len, uint16_t* dst)
{
    for (int64_t k = 0; k < len; k += 32)
        _mm512_storeu_si512(
            dst + k, _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k))));
}

} // namespace

void quantiseRowsAvx512(const float* x, int64_t r0, int64_t r1, Int8Inputs& out)
{
    const int gs = out.groupSize;
    const bool wide = out.wide;
    const int64_t perStep = wide ? 2 : 4;
    layInputRows(x, r0, r1, out, [&](const float* xg, int8_t* codes, float range) {
        __m512 top = _mm512_setzero_ps();
        for (int k = 0; k < gs; k += 16)
            top = _mm512_max_ps(top, _mm512_abs_ps(_mm512_loadu_ps(xg + k)));
        const float largest = _mm512_reduce_max_ps(top);
        const __m512 inverse = _mm512_set1_ps(largest > 0 ? range / largest : 0.0f);
        __m512i total = _mm512_setzero_si512();
        for (int k = 0; k < gs; k += 16) {
            const __m512i q = _mm512_cvt_roundps_epi32(
                _mm512_mul_ps(_mm512_loadu_ps(xg + k), inverse), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            total = _mm512_add_epi32(total, q);
            // Sixteen codes fill four steps of four bytes, or eight of two words.
            int8_t* dst = codes + k / perStep * 64;
            alignas(32) int32_t pieces[8];
            if (wide)
                _mm256_store_si256(reinterpret_cast<__m256i*>(pieces), _mm512_cvtsepi32_epi16(q));
            else
                _mm_store_si128(reinterpret_cast<__m128i*>(pieces), _mm512_cvtsepi32_epi8(q));
            for (int u = 0; u < 16 / perStep; ++u)
                std::memcpy(dst + u * 64, &pieces[u], 4);
        }
        return std::pair<float, int32_t>(largest, _mm512_reduce_add_epi32(total));
    });
}

void taskAvx512(const QuantMatrix& m, const Int8Inputs& x, int64_t c0, int64_t n, int64_t b0, int64_t b1,
    const float* bias, float* y, int64_t ldy)
{
    const int64_t cols = m.cols;
    const int gs = m.groupSize;
    const int64_t groups = m.groups();
    const bool wide = x.wide;
    const int64_t perStep = wide ? 2 : 4;
    // k per block: three blocks of rows of codes (24 KB) fit the first-level cache.
    const int64_t blockK = std::max<int64_t>(gs, (wide ? kBlockK / 2 : kBlockK) / gs * gs);
    const int64_t padded = (b1 - b0) * 16;
    const int64_t rowBytes = int64_t(m.rowBytes());
    // Each thread keeps its buffers across tasks and products.
    thread_local std::vector<float> wScale, wBias, acc;
    thread_local std::vector<uint8_t> widened;
    thread_local std::vector<uint16_t> words;
    groupFloats(m.scales, c0, n, groups, wScale);
    groupFloats(m.biases, c0, n, groups, wBias);
    acc.assign(size_t(n * padded), 0.0f);
    if (m.bits == 4)
        widened.resize(size_t(n * blockK));
    if (wide)
        words.resize(size_t(n * blockK));
    for (int64_t k0 = 0; k0 < cols; k0 += blockK) {
        const int64_t len = std::min(blockK, cols - k0);
        // The weight codes of this block: as mapped (8-bit codes), or widened to bytes and
        // then to words as the kernel reads them.
        const uint8_t* w = m.packed + c0 * rowBytes + k0;
        int64_t ws = rowBytes;
        if (m.bits == 4) {
            for (int64_t j = 0; j < n; ++j)
                widenNibbles(m.packed + (c0 + j) * rowBytes + k0 / 2, len, widened.data() + j * blockK);
            w = widened.data();
            ws = blockK;
        }
        if (wide) {
            for (int64_t j = 0; j < n; ++j)
                widenBytes(w + j * ws, len, words.data() + j * blockK);
            w = reinterpret_cast<const uint8_t*>(words.data());
            ws = blockK * 2;
        }
        Panel p;
        p.groups = len / gs;
        p.steps = int(gs / perStep);
        const int64_t g0 = k0 / gs;
        // Each tile of rows stays in the first-level cache while the columns pass over it.
        for (int64_t b = b0; b < b1; b += 3) {
            const int mb = int(std::min<int64_t>(3, b1 - b));
            for (int i = 0; i < mb; ++i) {
                p.a[i] = x.codes.data() + (b + i) * cols * 16 * (wide ? 2 : 1) + k0 / perStep * 64;
                p.xScale[i] = x.scales.data() + ((b + i) * groups + g0) * 16;
                p.xSum[i] = x.sums.data() + ((b + i) * groups + g0) * 16;
            }
            for (int64_t j0 = 0; j0 < n; j0 += 4) {
                const int nj = int(std::min<int64_t>(4, n - j0));
                for (int j = 0; j < nj; ++j) {
                    p.w[j] = w + (j0 + j) * ws;
                    p.wScale[j] = wScale.data() + (j0 + j) * groups + g0;
                    p.wBias[j] = wBias.data() + (j0 + j) * groups + g0;
                    p.c[j] = acc.data() + (j0 + j) * padded + (b - b0) * 16;
                }
                if (wide)
                    runTile<true>(p, mb, nj);
                else
                    runTile<false>(p, mb, nj);
            }
        }
    }
    const int64_t r1 = std::min(b1 * 16, x.rows);
    for (int64_t r = b0 * 16; r < r1; ++r) {
        float* out = y + r * ldy + c0;
        const float* from = acc.data() + (r - b0 * 16);
        for (int64_t j = 0; j < n; ++j)
            out[j] = from[j * padded] + (bias ? bias[c0 + j] : 0.0f);
    }
}

#else

void quantiseRowsAvx512(const float*, int64_t, int64_t, Int8Inputs&)
{
}

void taskAvx512(
    const QuantMatrix&, const Int8Inputs&, int64_t, int64_t, int64_t, int64_t, const float*, float*, int64_t)
{
}

#endif

} // namespace tavik::vlm::kernels::int8gemm

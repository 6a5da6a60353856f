// Compiled with the AVX-512 flags (F, BW, VL, DQ, VNNI); only called on the VNNI level.
#include "vlm/kernels/quant_gemm.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512VNNI__)
// GCC 12 warns inside its own AVX-512 headers as if they were our variables.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#define TAVIK_HAVE_AVX512 1
#endif

#include <cstring>

namespace tavik::vlm::kernels {

#ifdef TAVIK_HAVE_AVX512

namespace {

// Rows [r0, r0 + MR) of one level of codes (with their scales) times blocks [b0, b0 + NB)
// of 16 columns; adds to y.
template <int MR, int NB>
void microKernel(const Int8Rows& x, const int8_t* codes, const float* xScales, const PackedTile& t, int64_t r0,
    int64_t b0, int groupSize, float* y, int64_t ldy)
{
    const int64_t in = x.cols;
    const int64_t groups = in / groupSize;
    const int64_t steps = in / 4;
    const int perGroup = groupSize / 4;
    __m512 acc[MR][NB];
    for (int i = 0; i < MR; ++i)
        for (int j = 0; j < NB; ++j)
            acc[i][j] = _mm512_setzero_ps();
    const int8_t* rows[MR];
    for (int i = 0; i < MR; ++i)
        rows[i] = codes + (r0 + i) * in;
    for (int64_t g = 0; g < groups; ++g) {
        __m512i dot[MR][NB];
        for (int i = 0; i < MR; ++i)
            for (int j = 0; j < NB; ++j)
                dot[i][j] = _mm512_setzero_si512();
        for (int s = 0; s < perGroup; ++s) {
            const int64_t step = g * perGroup + s;
            __m512i w[NB];
            for (int j = 0; j < NB; ++j)
                w[j] = _mm512_loadu_si512(t.codes.data() + ((b0 + j) * steps + step) * 64);
            for (int i = 0; i < MR; ++i) {
                int32_t four;
                std::memcpy(&four, rows[i] + step * 4, 4);
                const __m512i xb = _mm512_set1_epi32(four);
                for (int j = 0; j < NB; ++j)
                    dot[i][j] = _mm512_dpbusd_epi32(dot[i][j], w[j], xb);
            }
        }
        __m512 scale[NB];
        for (int j = 0; j < NB; ++j)
            scale[j] = _mm512_loadu_ps(t.scales.data() + ((b0 + j) * groups + g) * 16);
        for (int i = 0; i < MR; ++i) {
            const __m512 sx = _mm512_set1_ps(xScales[(r0 + i) * groups + g]);
            for (int j = 0; j < NB; ++j)
                acc[i][j] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot[i][j]), _mm512_mul_ps(scale[j], sx), acc[i][j]);
        }
    }
    for (int j = 0; j < NB; ++j) {
        const int64_t first = (b0 + j) * 16;
        const int64_t width = std::min<int64_t>(16, t.n - first);
        const __mmask16 mask = __mmask16((1u << width) - 1);
        for (int i = 0; i < MR; ++i) {
            float* out = y + (r0 + i) * ldy + t.c0 + first;
            _mm512_mask_storeu_ps(out, mask, _mm512_add_ps(_mm512_maskz_loadu_ps(mask, out), acc[i][j]));
        }
    }
}

template <int NB>
void rowsOf(const Int8Rows& x, const int8_t* codes, const float* scales, const PackedTile& t, int64_t b0, int groupSize,
    float* y, int64_t ldy)
{
    int64_t r = 0;
    for (; r + 4 <= x.rows; r += 4)
        microKernel<4, NB>(x, codes, scales, t, r, b0, groupSize, y, ldy);
    switch (x.rows - r) {
    case 3:
        microKernel<3, NB>(x, codes, scales, t, r, b0, groupSize, y, ldy);
        break;
    case 2:
        microKernel<2, NB>(x, codes, scales, t, r, b0, groupSize, y, ldy);
        break;
    case 1:
        microKernel<1, NB>(x, codes, scales, t, r, b0, groupSize, y, ldy);
        break;
    default:
        break;
    }
}

} // namespace

void quantGemmTileVnni(const QuantMatrix& m, const Int8Rows& x, const PackedTile& t, float* y, int64_t ldy)
{
    const int64_t blocks = (t.n + 15) / 16;
    // Both levels of the input for each pair of blocks while those weights are in cache.
    int64_t b = 0;
    for (; b + 2 <= blocks; b += 2) {
        rowsOf<2>(x, x.codes.data(), x.scales.data(), t, b, m.groupSize, y, ldy);
        rowsOf<2>(x, x.residual.data(), x.residualScales.data(), t, b, m.groupSize, y, ldy);
    }
    if (b < blocks) {
        rowsOf<1>(x, x.codes.data(), x.scales.data(), t, b, m.groupSize, y, ldy);
        rowsOf<1>(x, x.residual.data(), x.residualScales.data(), t, b, m.groupSize, y, ldy);
    }
}

#else

void quantGemmTileVnni(const QuantMatrix&, const Int8Rows&, const PackedTile&, float*, int64_t)
{
}

#endif

} // namespace tavik::vlm::kernels

// Compiled with the AVX2 and FMA flags; only called when the active level is AVX2 or higher.
#include "vlm/kernels/dense_gemm_kernels.h"

#if defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define TAVIK_HAVE_AVX2 1
#endif

#include <algorithm>
#include <stdexcept>

namespace tavik::vlm::kernels::gemm {

#ifdef TAVIK_HAVE_AVX2

namespace {

constexpr int kPanel2 = kPanelAvx2;

// Writes MR x 16 sums to c: added to what is there after the first block of k, with the
// bias after the last; columns from `width` on do not exist (a partial panel goes through
// a row of 16 on the stack, AVX2 having no masked float stores of any width cheaply).
template <int MR>
inline void storeSums(__m256 (&acc)[MR][2], float* c, int64_t ldc, int width, bool add, const float* bias)
{
    if (width == kPanel2) {
        const __m256 b0 = bias ? _mm256_loadu_ps(bias) : _mm256_setzero_ps();
        const __m256 b1 = bias ? _mm256_loadu_ps(bias + 8) : _mm256_setzero_ps();
        for (int i = 0; i < MR; ++i) {
            float* out = c + i * ldc;
            __m256 v0 = _mm256_add_ps(acc[i][0], b0), v1 = _mm256_add_ps(acc[i][1], b1);
            if (add) {
                v0 = _mm256_add_ps(v0, _mm256_loadu_ps(out));
                v1 = _mm256_add_ps(v1, _mm256_loadu_ps(out + 8));
            }
            _mm256_storeu_ps(out, v0);
            _mm256_storeu_ps(out + 8, v1);
        }
        return;
    }
    alignas(32) float row[kPanel2];
    for (int i = 0; i < MR; ++i) {
        _mm256_store_ps(row, acc[i][0]);
        _mm256_store_ps(row + 8, acc[i][1]);
        float* out = c + i * ldc;
        for (int j = 0; j < width; ++j)
            out[j] = row[j] + (bias ? bias[j] : 0.0f) + (add ? out[j] : 0.0f);
    }
}

// Asks for `rows` input rows of kc floats into the second-level cache, a few lines per call
// of step(): the next rows' products then read them from there, not from the shared cache
// or memory (each tile of columns reads every input row again).
class Prefetch {
public:
    Prefetch(const float* a, int64_t lda, int64_t rows, int64_t kc, int64_t calls)
        : m_a(a)
        , m_lda(lda)
        , m_linesPerRow((kc + 15) / 16)
        , m_lines(rows * m_linesPerRow)
        , m_perCall(calls > 0 ? (m_lines + calls - 1) / calls : m_lines)
    {
    }
    void step()
    {
        for (int64_t i = 0; i < m_perCall && m_next < m_lines; ++i, ++m_next) {
            const int64_t row = m_next / m_linesPerRow, line = m_next % m_linesPerRow;
            _mm_prefetch(reinterpret_cast<const char*>(m_a + row * m_lda + line * 16), _MM_HINT_T1);
        }
    }

private:
    const float* m_a;
    int64_t m_lda, m_linesPerRow, m_lines, m_perCall, m_next = 0;
};

// The inputs are broadcast straight from their rows (the caller gives them a stride that
// keeps the six rows in different sets of the first-level cache).
template <int MR>
void microFloat(const float* a, int64_t lda, const float* b, int64_t kc, float* c, int64_t ldc, int width, bool add,
    const float* bias)
{
    __m256 acc[MR][2];
    for (int i = 0; i < MR; ++i) {
        acc[i][0] = _mm256_setzero_ps();
        acc[i][1] = _mm256_setzero_ps();
    }
    for (int64_t kk = 0; kk < kc; ++kk) {
        const __m256 w0 = _mm256_loadu_ps(b + kk * kPanel2);
        const __m256 w1 = _mm256_loadu_ps(b + kk * kPanel2 + 8);
        for (int i = 0; i < MR; ++i) {
            const __m256 x = _mm256_broadcast_ss(a + i * lda + kk);
            acc[i][0] = _mm256_fmadd_ps(x, w0, acc[i][0]);
            acc[i][1] = _mm256_fmadd_ps(x, w1, acc[i][1]);
        }
    }
    // A copy for the stores: GCC otherwise writes the sums back to memory on every k, as
    // their array's address is taken.
    __m256 sums[MR][2];
    for (int i = 0; i < MR; ++i) {
        sums[i][0] = acc[i][0];
        sums[i][1] = acc[i][1];
    }
    storeSums<MR>(sums, c, ldc, width, add, bias);
}

// MR rows against every panel of the tile over k [k0, k0 + kc): the rows' block stays in
// the first-level cache while the panels' blocks come from the second.
template <int MR> void floatRows(const Tile& t, int64_t r, int64_t k0, int64_t kc, bool add, bool last)
{
    const float* b = static_cast<const float*>(t.b);
    // The rows after these over the same block of k.
    const int64_t nextRows = std::clamp<int64_t>(t.rows - r - MR, 0, kRowsAvx2);
    const int64_t panels = (t.cols + kPanel2 - 1) / kPanel2;
    Prefetch next(t.a + (r + MR) * t.lda + k0, t.lda, nextRows, kc, panels);
    for (int64_t p = 0; p * kPanel2 < t.cols; ++p) {
        next.step();
        const int width = int(std::min<int64_t>(kPanel2, t.cols - p * kPanel2));
        microFloat<MR>(t.a + r * t.lda + k0, t.lda, b + (p * t.k + k0) * kPanel2, kc, t.c + r * t.ldc + p * kPanel2,
            t.ldc, width, add, last && t.bias ? t.bias + p * kPanel2 : nullptr);
    }
}

void floatRowsLeft(int64_t mr, const Tile& t, int64_t r, int64_t k0, int64_t kc, bool add, bool last)
{
    switch (mr) {
    case 1:
        return floatRows<1>(t, r, k0, kc, add, last);
    case 2:
        return floatRows<2>(t, r, k0, kc, add, last);
    case 3:
        return floatRows<3>(t, r, k0, kc, add, last);
    case 4:
        return floatRows<4>(t, r, k0, kc, add, last);
    case 5:
        return floatRows<5>(t, r, k0, kc, add, last);
    default:
        return floatRows<6>(t, r, k0, kc, add, last);
    }
}

static_assert(kRowsAvx2 == 6, "floatRowsLeft covers 1 to 6 rows");

} // namespace

void tileFloatAvx2(const Tile& t)
{
    for (int64_t k0 = 0; k0 < t.k; k0 += kBlockAvx2) {
        const int64_t kc = std::min(kBlockAvx2, t.k - k0);
        for (int64_t r = 0; r < t.rows; r += kRowsAvx2)
            floatRowsLeft(std::min<int64_t>(kRowsAvx2, t.rows - r), t, r, k0, kc, k0 > 0, k0 + kc >= t.k);
    }
}

#else

void tileFloatAvx2(const Tile&)
{
    throw std::logic_error("AVX2 kernels are not built in");
}

#endif

} // namespace tavik::vlm::kernels::gemm

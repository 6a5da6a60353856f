#pragma once

// The product of many input rows with a weight matrix, y[m, n] = x[m, k] W[n, k]^T (+ b),
// on AVX2 and AVX-512 without BLAS. Each task of the pool owns a tile of output columns: it packs
// that tile's rows of W into panels of 48 columns (k-major) as it reads them from the
// stored type, so a bf16 or quantised matrix is never widened into a separate buffer, then
// runs register-blocked micro-kernels of 8 rows x 48 columns (6 x 16 on AVX2) over blocks
// of k that stay in the core's second-level cache.
//
// Two arithmetics: float32 (fused multiply-adds), and bf16 pairs (vdpbf16ps) for weights
// stored exactly in bf16. The bf16 one either rounds each input to one bf16 (twice the
// float rate, about three significant digits) or splits it into a high and a low bf16
// part (two products, about five digits, the rate of float32).

#include <cstdint>
#include <functional>

namespace tavik::vlm::kernels {

enum class GemmArithmetic {
    Float,
    Bf16Split, // input = high + low bf16, weights exact bf16
    Bf16, // input rounded to bf16
};

struct GemmWeights {
    int64_t n = 0; // output columns (rows of W)
    int64_t k = 0;
    // Writes rows [r0, r1) of W as float32 (k values each); used by the float arithmetic.
    std::function<void(int64_t r0, int64_t r1, float* out)> rows;
    // W itself when it is stored in bf16 (row-major [n, k]); needed by the bf16 arithmetic.
    const uint16_t* bf16 = nullptr;
};

// Whether the active kernel level runs these products (AVX2 and higher; float32 only below
// AVX-512), and the bf16 ones (AVX512-BF16).
bool denseGemmAvailable();
bool denseGemmBf16Available();

// y [m, n] (row stride n) = x [m, k] W^T + bias (bias may be null), on the shared pool.
void denseGemm(const float* x, int64_t m, const GemmWeights& w, const float* bias, float* y,
    GemmArithmetic arithmetic = GemmArithmetic::Float);

} // namespace tavik::vlm::kernels

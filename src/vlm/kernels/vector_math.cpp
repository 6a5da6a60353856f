/*
 * Softmax, tanh-approximated GELU and SiLU-times-up over float arrays, each handing the work to
 * its AVX2 version when avx2Available() says so and otherwise running the plain scalar loop.
 */
#include "vlm/kernels/vector_math.h"

#include "vlm/kernels/quant_kernels.h"

#include <algorithm>
#include <cmath>

namespace tavik::vlm::kernels {

void softmaxInPlace(float* x, int64_t n)
{
    if (avx2Available()) {
        detail::softmaxAvx2(x, n);
        return;
    }
    // Subtracting the row maximum keeps every exp at most 1, so large scores cannot overflow; the
    // shift cancels when dividing by the sum.
    const float mx = *std::max_element(x, x + n);
    float sum = 0;
    for (int64_t i = 0; i < n; ++i)
        sum += (x[i] = std::exp(x[i] - mx));
    const float inv = 1.0f / sum;
    for (int64_t i = 0; i < n; ++i)
        x[i] *= inv;
}

void geluTanhInPlace(float* x, int64_t n)
{
    if (avx2Available()) {
        detail::geluTanhAvx2(x, n);
        return;
    }
    const float c = std::sqrt(2.0f / float(M_PI));
    for (int64_t i = 0; i < n; ++i) {
        const float v = x[i];
        x[i] = 0.5f * v * (1.0f + std::tanh(c * (v + 0.044715f * v * v * v)));
    }
}

void siluMulInPlace(float* gate, const float* up, int64_t n)
{
    if (avx2Available()) {
        detail::siluMulAvx2(gate, up, n);
        return;
    }
    for (int64_t i = 0; i < n; ++i)
        gate[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}

} // namespace tavik::vlm::kernels

#pragma once

// The transcendental loops of attention and the activations, vectorised where the
// processor allows (chosen at run time, like the matrix-vector kernels).

#include <cstdint>

namespace tavik::vlm::kernels {

// x[0, n) becomes softmax(x); returns nothing, the row sums to 1.
void softmaxInPlace(float* x, int64_t n);
// x = 0.5 x (1 + tanh(sqrt(2 / pi) (x + 0.044715 x^3))).
void geluTanhInPlace(float* x, int64_t n);
// gate = silu(gate) * up.
void siluMulInPlace(float* gate, const float* up, int64_t n);

namespace detail {
void softmaxAvx2(float* x, int64_t n);
void geluTanhAvx2(float* x, int64_t n);
void siluMulAvx2(float* gate, const float* up, int64_t n);
} // namespace detail

} // namespace tavik::vlm::kernels

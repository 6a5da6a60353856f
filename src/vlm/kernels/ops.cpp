/*
 * Per-row norms, activations, the residual add and rotary embedding on float32 buffers, each split
 * into index ranges on the shared pool so that every range writes only its own elements. Norm
 * parameters come from NormWeights, widened once. Each norm row's statistics are finished before
 * any output is written, so out may be x.
 */
#include "vlm/kernels/ops.h"

#include "vlm/kernels/thread_pool.h"
#include "vlm/kernels/vector_math.h"

#include <cmath>
#include <vector>

namespace tavik::vlm::kernels {

NormWeights NormWeights::from(const TensorView& weight, const TensorView* bias, float eps)
{
    NormWeights w;
    // An absent bias leaves bias empty, which layerNorm reads as zero; rmsNorm reads only weight,
    // and both need dim entries in it.
    w.weight = toFloats(weight);
    if (bias)
        w.bias = toFloats(*bias);
    w.eps = eps;
    return w;
}

void rmsNorm(const float* x, int64_t rows, int64_t dim, const NormWeights& w, float* out)
{
    ThreadPool::shared().parallelFor(rows, 64, [&](int64_t r0, int64_t r1) {
        for (int64_t r = r0; r < r1; ++r) {
            const float* in = x + r * dim;
            float* o = out + r * dim;
            double ss = 0;
            for (int64_t i = 0; i < dim; ++i)
                ss += double(in[i]) * in[i];
            // inv = 1/sqrt(mean square + eps): for in = [3, 4], ss = 25, the mean square is 12.5
            // and inv is about 0.283, giving about [0.85, 1.13] before the weight.
            const float inv = 1.0f / std::sqrt(float(ss / dim) + w.eps);
            for (int64_t i = 0; i < dim; ++i)
                o[i] = in[i] * inv * w.weight[i];
        }
    });
}

void layerNorm(const float* x, int64_t rows, int64_t dim, const NormWeights& w, float* out)
{
    ThreadPool::shared().parallelFor(rows, 64, [&](int64_t r0, int64_t r1) {
        for (int64_t r = r0; r < r1; ++r) {
            const float* in = x + r * dim;
            float* o = out + r * dim;
            double mean = 0;
            for (int64_t i = 0; i < dim; ++i)
                mean += in[i];
            mean /= dim;
            // The variance is taken about the finished mean in a second pass: for in = [1, 3], the
            // mean is 2 and var is 1, so with a small eps the row becomes about [-1, 1] times
            // weight, plus bias.
            double var = 0;
            for (int64_t i = 0; i < dim; ++i)
                var += (in[i] - mean) * (in[i] - mean);
            var /= dim;
            const float inv = float(1.0 / std::sqrt(var + w.eps));
            const float m = float(mean);
            for (int64_t i = 0; i < dim; ++i)
                o[i] = (in[i] - m) * inv * w.weight[i] + (w.bias.empty() ? 0.0f : w.bias[i]);
        }
    });
}

void geluTanh(float* x, int64_t n)
{
    ThreadPool::shared().parallelFor(n, 1 << 14, [&](int64_t b, int64_t e) { geluTanhInPlace(x + b, e - b); });
}

void geluExact(float* x, int64_t n)
{
    ThreadPool::shared().parallelFor(n, 1 << 14, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i)
            x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * float(M_SQRT1_2)));
    });
}

void quickGelu(float* x, int64_t n)
{
    // x sigmoid(1.702 x) = silu(1.702 x) / 1.702: the vectorised gated kernel on the scaled
    // input against a constant.
    constexpr float kScale = 1.702f;
    ThreadPool::shared().parallelFor(n, 1 << 14, [&](int64_t b, int64_t e) {
        // One buffer per pool thread, kept between calls; resize fills only new slots, but every
        // slot ever added holds 1/1.702, so the first e - b entries always hold that constant.
        thread_local std::vector<float> inverse;
        inverse.resize(size_t(e - b), 1.0f / kScale);
        for (int64_t i = b; i < e; ++i)
            x[i] *= kScale;
        siluMulInPlace(x + b, inverse.data(), e - b);
    });
}

void siluMul(float* gate, const float* up, int64_t n)
{
    ThreadPool::shared().parallelFor(
        n, 1 << 14, [&](int64_t b, int64_t e) { siluMulInPlace(gate + b, up + b, e - b); });
}

void geluTanhMul(float* gate, const float* up, int64_t n)
{
    ThreadPool::shared().parallelFor(n, 1 << 14, [&](int64_t b, int64_t e) {
        geluTanhInPlace(gate + b, e - b);
        for (int64_t i = b; i < e; ++i)
            gate[i] *= up[i];
    });
}

void addInPlace(float* x, const float* y, int64_t n)
{
    ThreadPool::shared().parallelFor(n, 1 << 16, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i)
            x[i] += y[i];
    });
}

void applyRotary(float* x, int64_t rows, int heads, int hd, int64_t stride, const float* cos, const float* sin)
{
    // Element i pairs with i + half: with hd = 4 the pairs are (0, 2) and (1, 3), and at c = 0, s
    // = 1 a pair (a, b) becomes (-b, a).
    const int half = hd / 2;
    ThreadPool::shared().parallelFor(rows, 32, [&](int64_t r0, int64_t r1) {
        for (int64_t r = r0; r < r1; ++r) {
            const float* c = cos + r * hd;
            const float* s = sin + r * hd;
            for (int h = 0; h < heads; ++h) {
                float* v = x + r * stride + int64_t(h) * hd;
                for (int i = 0; i < half; ++i) {
                    // Both halves are read before either is written, since each new value needs
                    // the other's old one.
                    const float a = v[i];
                    const float b = v[i + half];
                    v[i] = a * c[i] - b * s[i];
                    v[i + half] = b * c[i + half] + a * s[i + half];
                }
            }
        }
    });
}

} // namespace tavik::vlm::kernels

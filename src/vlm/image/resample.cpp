/*
 * Resizes an 8-bit RGB image with a separable filter. taps works out, for each output sample along
 * one axis, its first input index, its tap count and its normalised weights. pass applies those
 * weights over output rows on the shared thread pool. resample runs the horizontal pass first and
 * feeds its rounded 8-bit result to the vertical pass; a pass whose axis keeps its size is
 * skipped.
 */
#include "vlm/image/resample.h"

#include "vlm/kernels/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace tavik::vlm {

namespace {

// The normalised sinc, sin(pi x) / (pi x). It is set to 1 at zero so there is no division by zero.
double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

// The filter's support at scale 1 and its value at x.
double support(ResampleFilter filter)
{
    switch (filter) {
    case ResampleFilter::Bilinear:
        return 1.0;
    case ResampleFilter::Bicubic:
        return 2.0;
    case ResampleFilter::Lanczos:
        return 3.0;
    }
    return 1.0;
}

// Each filter is evaluated at |x|: a triangle, a cubic with a = -0.5, and a three-lobe Lanczos.
double weight(ResampleFilter filter, double x)
{
    x = std::fabs(x);
    switch (filter) {
    case ResampleFilter::Bilinear:
        return x < 1.0 ? 1.0 - x : 0.0;
    case ResampleFilter::Bicubic: {
        constexpr double a = -0.5;
        if (x < 1.0)
            return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
        if (x < 2.0)
            return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
        return 0.0;
    }
    case ResampleFilter::Lanczos:
        return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
    }
    return 0.0;
}

// The normalised taps of each output sample of one axis, `stride` per sample.
struct Taps {
    std::vector<int> first, count;
    std::vector<float> weights;
    int stride = 0;
};

// When shrinking, the kernel is stretched by the scale so each output averages over more inputs;
// when enlarging, it keeps unit width. Example: 1000 to 364 with Lanczos gives scale 2.747, reach
// 8.24 and stride 2 * 9 + 1 = 19.
Taps taps(int in, int out, ResampleFilter filter)
{
    const double scale = double(in) / out;
    const double filterScale = std::max(scale, 1.0);
    const double reach = support(filter) * filterScale;
    Taps t;
    t.stride = int(std::ceil(reach)) * 2 + 1;
    t.first.resize(size_t(out));
    t.count.resize(size_t(out));
    t.weights.assign(size_t(out) * size_t(t.stride), 0.0f);
    std::vector<double> w(size_t(t.stride));
    for (int o = 0; o < out; ++o) {
        // This is the centre of output sample o in input coordinates, with sample centres at
        // half-integers.
        const double center = (o + 0.5) * scale;
        // The taps cover inputs whose centres lie within reach, clipped to the image. n is also
        // capped at stride so that one sample's weights never run into the next sample's.
        const int lo = std::max(int(center - reach + 0.5), 0);
        const int hi = std::min(int(center + reach + 0.5), in);
        const int n = std::min(hi - lo, t.stride);
        double sum = 0;
        for (int j = 0; j < n; ++j) {
            // The distance from the input centre (index + 0.5) to the output centre is divided by
            // filterScale to bring it back to the filter's unit support.
            w[size_t(j)] = weight(filter, (j + lo - center + 0.5) / filterScale);
            sum += w[size_t(j)];
        }
        for (int j = 0; j < n; ++j)
            t.weights[size_t(o) * size_t(t.stride) + size_t(j)] = float(sum != 0 ? w[size_t(j)] / sum : 0);
        t.first[size_t(o)] = lo;
        t.count[size_t(o)] = n;
    }
    return t;
}

uint8_t toByte(float v)
{
    // Lanczos and bicubic lobes can overshoot below 0 or above 255, so the value is rounded and
    // then clamped.
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// One pass along x (`horizontal`) or y: out[y][x] from the taps over the other image.
void pass(const RgbImage& in, RgbImage& out, const Taps& t, bool horizontal)
{
    // Output rows are shared among the pool's workers. Each output pixel is written by exactly one
    // task.
    kernels::ThreadPool::shared().parallelFor(out.height, 8, [&](int64_t y0, int64_t y1) {
        for (int y = int(y0); y < int(y1); ++y)
            for (int x = 0; x < out.width; ++x) {
                // o selects the taps of the axis being resized; the other coordinate is carried
                // through unchanged.
                const int o = horizontal ? x : y;
                const float* w = t.weights.data() + size_t(o) * size_t(t.stride);
                float sum[3] = { 0, 0, 0 };
                for (int j = 0; j < t.count[size_t(o)]; ++j) {
                    const int sx = horizontal ? t.first[size_t(o)] + j : x;
                    const int sy = horizontal ? y : t.first[size_t(o)] + j;
                    for (int c = 0; c < 3; ++c)
                        sum[c] += w[j] * float(in.at(sx, sy, c));
                }
                for (int c = 0; c < 3; ++c)
                    out.rgb[(size_t(y) * size_t(out.width) + size_t(x)) * 3 + size_t(c)] = toByte(sum[c]);
            }
    });
}

} // namespace

RgbImage resample(const RgbImage& image, int width, int height, ResampleFilter filter)
{
    // When both sizes already match, this copy is returned as it is.
    RgbImage current = image;
    if (width != image.width) {
        RgbImage wide { width, image.height, std::vector<uint8_t>(size_t(width) * size_t(image.height) * 3) };
        pass(image, wide, taps(image.width, width, filter), true);
        current = std::move(wide);
    }
    if (height != image.height) {
        RgbImage tall { width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3) };
        // current already has the target width, so this pass reads the horizontally resampled,
        // 8-bit-rounded rows. That rounding between the passes is part of the result.
        pass(current, tall, taps(image.height, height, filter), false);
        current = std::move(tall);
    }
    return current;
}

} // namespace tavik::vlm

/*
 * Reads the preprocessor settings from JSON and turns one RGB image into normalised patch rows.
 * process() chains fitWithin, smartResize and a single resizeBicubic call, then scatters the
 * resized pixels into one row per patch in merge-block order. resizeBicubic builds per-axis filter
 * taps with taps() and cubic() and runs a horizontal pass and then a vertical pass, both spread
 * over the shared thread pool. largestResize, largestPatches and largestTokens give an upper bound
 * on what process() can produce, using the same aspect-ratio cap that smartResize enforces.
 */
#include "vlm/qwen3vl/image_preprocessor.h"

#include "model/errors.h"
#include "vlm/kernels/thread_pool.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tavik::vlm {

namespace {

// The cubic convolution kernel: the first polynomial covers |x| < 1, the second covers 1 <= |x| <
// 2, and it is zero beyond that. cubic(0) is 1 while cubic(1) and cubic(2) are 0, so when the
// image is not being shrunk, inputs at whole-sample offsets from the centre get no weight.
double cubic(double x)
{
    constexpr double a = -0.5;
    x = std::fabs(x);
    if (x < 1.0)
        return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    if (x < 2.0)
        return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
    return 0.0;
}

// Per-output tap lists for one axis. Output o reads count[o] consecutive inputs starting at
// first[o], and its weights sit at weights[o * stride]; slots it does not use stay zero.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights; // count.max() per output, padded
    int stride = 0;
};

// Filter taps of one axis resampled from `in` to `out` samples.
Taps taps(int in, int out)
{
    // scale is the number of input samples per output sample. When shrinking (scale > 1), the
    // kernel is stretched by scale so each output averages over more inputs; when enlarging, the
    // kernel keeps unit width. For example, 1000 to 500 gives scale 2, support 4 and stride 4 * 2
    // + 1 = 9.
    const double scale = double(in) / out;
    const double filterScale = std::max(scale, 1.0);
    const double support = 2.0 * filterScale;
    Taps t;
    t.stride = int(std::ceil(support)) * 2 + 1;
    t.first.resize(out);
    t.count.resize(out);
    t.weights.assign(size_t(out) * t.stride, 0.0f);
    for (int o = 0; o < out; ++o) {
        // center is the output sample's centre in input coordinates. lo and hi round the support
        // window to whole input indices and clamp it to [0, in), and n is capped at stride so it
        // fits the padded row.
        const double center = (o + 0.5) * scale;
        const int lo = std::max(int(center - support + 0.5), 0);
        const int hi = std::min(int(center + support + 0.5), in);
        const int n = std::min(hi - lo, t.stride);
        double sum = 0;
        std::vector<double> w(n);
        for (int j = 0; j < n; ++j) {
            // Each input lo + j is measured from its own pixel centre (lo + j + 0.5) to center, in
            // filter units.
            w[j] = cubic((j + lo - center + 0.5) / filterScale);
            sum += w[j];
        }
        // The weights are normalised to sum to 1, so outputs near an edge, whose window is
        // clipped, keep their brightness. A zero sum gives all-zero weights.
        for (int j = 0; j < n; ++j)
            t.weights[size_t(o) * t.stride + j] = float(sum != 0 ? w[j] / sum : 0);
        t.first[o] = lo;
        t.count[o] = n;
    }
    return t;
}

// Rounds to the nearest integer and clamps to 0..255, because the kernel's negative lobes can push
// weighted sums outside the byte range.
uint8_t toByte(float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// The widest aspect ratio the smart resize takes.
constexpr double kMaxAspectRatio = 200;

} // namespace

// Each key falls back to the current default when it is absent or not a number. mean and std are
// only taken when their arrays have exactly three entries.
PreprocessorConfig PreprocessorConfig::fromJson(const QJsonObject& json)
{
    PreprocessorConfig c;
    c.patchSize = json.value("patch_size").toInt(c.patchSize);
    c.mergeSize = json.value("merge_size").toInt(c.mergeSize);
    c.temporalPatchSize = json.value("temporal_patch_size").toInt(c.temporalPatchSize);
    // size.shortest_edge takes precedence over a top-level min_pixels, and size.longest_edge over
    // max_pixels.
    const QJsonObject size = json.value("size").toObject();
    // Both spellings are pixel counts.
    c.minPixels = qint64(size.value("shortest_edge").toDouble(json.value("min_pixels").toDouble(double(c.minPixels))));
    c.maxPixels = qint64(size.value("longest_edge").toDouble(json.value("max_pixels").toDouble(double(c.maxPixels))));
    const QJsonArray mean = json.value("image_mean").toArray();
    const QJsonArray std = json.value("image_std").toArray();
    for (int i = 0; i < 3; ++i) {
        if (mean.size() == 3)
            c.mean[i] = float(mean[i].toDouble());
        if (std.size() == 3)
            c.std[i] = float(std[i].toDouble());
    }
    // Validation runs after parsing, so a file that sets only some keys is judged with the
    // defaults filling in the rest. maxPixels equal to minPixels is accepted.
    if (c.patchSize <= 0 || c.mergeSize <= 0 || c.temporalPatchSize <= 0 || c.minPixels <= 0
        || c.maxPixels < c.minPixels)
        throw std::runtime_error("preprocessor_config.json has unusable patch or pixel settings");
    return c;
}

// A file that is missing or cannot be opened yields fallback unchanged. A file that opens but is
// not a JSON object, or fails fromJson's checks, becomes AppError code 8.
PreprocessorConfig PreprocessorConfig::load(const QString& directory, const PreprocessorConfig& fallback)
{
    QFile file(QDir(directory).filePath(QStringLiteral("preprocessor_config.json")));
    if (!file.open(QIODevice::ReadOnly))
        return fallback;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (!doc.isObject())
        throw AppError(QStringLiteral("Checkpoint"), 8,
                       QStringLiteral("preprocessor_config.json cannot be read: %1").arg(error.errorString()));
    try {
        return fromJson(doc.object());
    } catch (const std::exception& e) {
        throw AppError(QStringLiteral("Checkpoint"), 8, QString::fromUtf8(e.what()));
    }
}

// Each side is first rounded to the nearest multiple of factor. Only when that area breaks a limit
// are both sides rescaled by beta from the original size: floored when shrinking, ceiled when
// growing. Example with factor 32 and limits 65536..16777216: 1000 x 700 rounds to 992 x 704,
// which lies within the limits and is returned as is.
std::pair<int, int> ImagePreprocessor::smartResize(int height, int width, int factor, int64_t minPixels,
                                                   int64_t maxPixels)
{
    // Rejects non-positive sides and any long-to-short ratio above kMaxAspectRatio. This is the
    // same cap that largestResize's bound assumes.
    if (height <= 0 || width <= 0 || double(std::max(height, width)) / std::min(height, width) > kMaxAspectRatio)
        throw AppError(QStringLiteral("VLMRuntime"), 6, QStringLiteral("the image's aspect ratio is too extreme for the model"));
    // Half-way cases round to even, as the reference processors do.
    int h = int(std::nearbyint(double(height) / factor)) * factor;
    int w = int(std::nearbyint(double(width) / factor)) * factor;
    if (int64_t(h) * w > maxPixels) {
        const double beta = std::sqrt(double(height) * width / double(maxPixels));
        // Flooring keeps h * w at or under maxPixels, except where max(factor, ...) raises a very
        // thin side to one factor.
        h = std::max(factor, int(std::floor(height / beta / factor)) * factor);
        w = std::max(factor, int(std::floor(width / beta / factor)) * factor);
    } else if (int64_t(h) * w < minPixels) {
        const double beta = std::sqrt(double(minPixels) / (double(height) * width));
        h = int(std::ceil(height * beta / factor)) * factor;
        w = int(std::ceil(width * beta / factor)) * factor;
    }
    // Guarantees at least one factor per side, even when rounding a tiny side gave 0.
    return { std::max(h, factor), std::max(w, factor) };
}

int64_t ImagePreprocessor::largestResize(int factor, int64_t minPixels, int64_t maxPixels)
{
    const double f = factor;
    // Sides rounded within the upper limit, or scaled down to it.
    double most = std::max(double(maxPixels), f * f);
    // Scaled down, the short side of the widest image is raised to one factor while the
    // long side keeps its scaled length.
    most = std::max(most, f * std::floor(std::sqrt(double(maxPixels) * kMaxAspectRatio) / f) * f);
    // Scaled up to the lower limit, each side is rounded up by less than one factor; the
    // widest image gains the most.
    const double root = std::sqrt(double(minPixels));
    const double ratio = std::sqrt(kMaxAspectRatio);
    most = std::max(most, (root * ratio + f) * (root / ratio + f));
    // Values at or above 9e18 are capped at INT64_MAX, so the conversion to int64_t stays in
    // range.
    return most >= 9.0e18 ? INT64_MAX : int64_t(most);
}

int64_t ImagePreprocessor::largestPatches() const
{
    const int64_t p = m_config.patchSize;
    return largestResize(m_config.patchSize * m_config.mergeSize, m_config.minPixels, m_config.maxPixels) / (p * p);
}

// Each merged token covers m x m patches; with mergeSize 2, a bound of 4000 patches gives 1000
// tokens.
int64_t ImagePreprocessor::largestTokens() const
{
    const int64_t m = m_config.mergeSize;
    return largestPatches() / (m * m);
}

// Scales by the tighter of the two box ratios and rounds, never going below 1 pixel. Example: a
// 4000 high, 3000 wide image in a 1000 x 1000 box gets scale min(0.25, 0.333) = 0.25 and becomes
// 1000 x 750.
std::pair<int, int> ImagePreprocessor::fitWithin(int height, int width, int boxWidth, int boxHeight)
{
    if (boxWidth <= 0 || boxHeight <= 0 || (height <= boxHeight && width <= boxWidth))
        return { height, width };
    const double scale = std::min(double(boxHeight) / height, double(boxWidth) / width);
    return { std::max(1, int(std::lround(height * scale))), std::max(1, int(std::lround(width * scale))) };
}

// The resize is separable. The horizontal pass writes an intermediate image (target width, source
// height) rounded to bytes, and the vertical pass reads from it. The input is returned when the
// size already matches, and the intermediate is returned when the height already matches.
RgbImage ImagePreprocessor::resizeBicubic(const RgbImage& image, int width, int height)
{
    if (image.isNull())
        throw AppError(QStringLiteral("VLMRuntime"), 6, QStringLiteral("the image is empty"));
    if (image.width == width && image.height == height)
        return image;
    // Horizontal pass.
    RgbImage wide { width, image.height, std::vector<uint8_t>(size_t(width) * image.height * 3) };
    const Taps tx = taps(image.width, width);
    // Rows are independent, so the row range is split across the shared pool. Each task writes
    // only its own rows of wide.
    kernels::ThreadPool::shared().parallelFor(image.height, 16, [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y) {
            const uint8_t* src = image.rgb.data() + size_t(y) * image.width * 3;
            uint8_t* dst = wide.rgb.data() + size_t(y) * width * 3;
            for (int x = 0; x < width; ++x) {
                const float* w = tx.weights.data() + size_t(x) * tx.stride;
                float acc[3] = { 0, 0, 0 };
                for (int j = 0; j < tx.count[x]; ++j) {
                    const uint8_t* p = src + size_t(tx.first[x] + j) * 3;
                    for (int c = 0; c < 3; ++c)
                        acc[c] += w[j] * p[c];
                }
                for (int c = 0; c < 3; ++c)
                    dst[x * 3 + c] = toByte(acc[c]);
            }
        }
    });
    if (image.height == height)
        return wide;
    RgbImage out { width, height, std::vector<uint8_t>(size_t(width) * height * 3) };
    const Taps ty = taps(image.height, height);
    // Each task keeps its own float accumulator for one output row. It adds whole rows of wide,
    // each scaled by that row's tap weight, so memory is read row by row.
    kernels::ThreadPool::shared().parallelFor(height, 16, [&](int64_t y0, int64_t y1) {
        std::vector<float> acc(size_t(width) * 3);
        for (int64_t y = y0; y < y1; ++y) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const float* w = ty.weights.data() + size_t(y) * ty.stride;
            for (int j = 0; j < ty.count[y]; ++j) {
                const uint8_t* src = wide.rgb.data() + size_t(ty.first[y] + j) * width * 3;
                for (int i = 0; i < width * 3; ++i)
                    acc[i] += w[j] * src[i];
            }
            uint8_t* dst = out.rgb.data() + size_t(y) * width * 3;
            for (int i = 0; i < width * 3; ++i)
                dst[i] = toByte(acc[i]);
        }
    });
    return out;
}

ProcessedImage ImagePreprocessor::process(const RgbImage& image, int boxWidth, int boxHeight) const
{
    const PreprocessorConfig& c = m_config;
    const int factor = c.patchSize * c.mergeSize;
    // The fitted size only steers the target; one resampling goes straight to it.
    const auto [fitH, fitW] = fitWithin(image.height, image.width, boxWidth, boxHeight);
    const auto [h, w] = smartResize(fitH, fitW, factor, c.minPixels, c.maxPixels);
    // h and w are multiples of patch x merge, so gridH and gridW below are multiples of mergeSize
    // and blocksW is a whole count of blocks.
    const RgbImage resized = resizeBicubic(image, w, h);

    ProcessedImage out;
    out.gridT = 1;
    out.gridH = h / c.patchSize;
    out.gridW = w / c.patchSize;
    const int p = c.patchSize;
    const int t = c.temporalPatchSize;
    const int64_t rowSize = 3 * t * p * p;
    // One row per patch, each 3 * t * p * p floats; with p = 16 and t = 2 that is 1536.
    out.shape = { int64_t(out.gridH) * out.gridW, rowSize };
    out.pixels.resize(size_t(out.shape[0] * rowSize));

    // Folds rescaling and normalisation into one multiply-add: v / 255 / std - mean / std.
    float scale[3], shift[3];
    for (int ch = 0; ch < 3; ++ch) {
        scale[ch] = 1.0f / (255.0f * c.std[ch]);
        shift[ch] = c.mean[ch] / c.std[ch];
    }
    const int m = c.mergeSize;
    const int blocksW = out.gridW / m;
    const int64_t patches = int64_t(out.gridH) * out.gridW;
    kernels::ThreadPool::shared().parallelFor(patches, 64, [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i) {
            // i enumerates (block row, block column, row in block, column in block).
            const int64_t block = i / (m * m);
            const int inBlock = int(i % (m * m));
            const int py = int(block / blocksW) * m + inBlock / m;
            const int px = int(block % blocksW) * m + inBlock % m;
            float* row = out.pixels.data() + i * rowSize;
            for (int ch = 0; ch < 3; ++ch) {
                float* frame0 = row + ch * t * p * p;
                for (int y = 0; y < p; ++y) {
                    // rgb is interleaved, so src steps 3 bytes per pixel, and + ch selects the
                    // channel.
                    const uint8_t* src = resized.rgb.data() + (size_t(py * p + y) * w + size_t(px) * p) * 3 + ch;
                    for (int x = 0; x < p; ++x)
                        frame0[y * p + x] = float(src[x * 3]) * scale[ch] - shift[ch];
                }
                // A still image fills the remaining temporal frames by copying frame 0, so all t
                // frames are identical.
                for (int f = 1; f < t; ++f)
                    std::copy(frame0, frame0 + p * p, frame0 + f * p * p);
            }
        }
    });
    return out;
}

} // namespace tavik::vlm

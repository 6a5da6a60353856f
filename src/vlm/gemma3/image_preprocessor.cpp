/*
 * Reads the gemma3 preprocessing settings from preprocessor_config.json, checks them against the
 * vision tower, and turns an RGB image into normalised [C, H, W] floats. An image already at the
 * target size is used as is. Otherwise filter 3 uses the bicubic resize of the Qwen preprocessor,
 * and any other accepted filter uses the separable triangle filter defined here, horizontal pass
 * first, with each pass rounded to bytes. input() pairs the prompt tokens with exactly one
 * processed image.
 */
#include "vlm/gemma3/image_preprocessor.h"

#include "vlm/image/pixel_normalisation.h"
#include "vlm/qwen3vl/image_preprocessor.h"
#include "vlm/runtime/family_loading.h"
#include "vlm/runtime/family_steps.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace tavik::vlm {

namespace {

// Triangle-filter taps of one axis resampled from `in` to `out` samples.
struct Taps {
    // first[o] is the first source index read for output o. weights[o] holds the normalised
    // weights of the consecutive source samples from there.
    std::vector<int> first;
    std::vector<std::vector<float>> weights;
};

// scale is the ratio of source to output samples. When shrinking (scale > 1) the triangle is
// stretched to scale samples, so every source pixel contributes; when enlarging, its support stays
// 1. For example, in 1792, out 896 gives scale 2 and center 1.0 for o = 0. Taps 0..2 then have raw
// weights 0.75, 0.75 and 0.25, which normalise to about 0.429, 0.429 and 0.143.
Taps taps(int in, int out)
{
    const double scale = double(in) / out;
    const double filterScale = std::max(scale, 1.0);
    const double support = filterScale;
    Taps t;
    t.first.resize(size_t(out));
    t.weights.resize(size_t(out));
    for (int o = 0; o < out; ++o) {
        // center is the output pixel's centre in source coordinates; j + 0.5 below is source pixel
        // j's centre.
        const double center = (o + 0.5) * scale;
        // Adding 0.5 before truncating rounds the window's ends, and both ends are clamped to [0,
        // in).
        const int lo = std::max(int(center - support + 0.5), 0);
        const int hi = std::min(int(center + support + 0.5), in);
        std::vector<double> w;
        double sum = 0;
        for (int j = lo; j < hi; ++j) {
            const double x = std::fabs((j - center + 0.5) / filterScale);
            w.push_back(x < 1.0 ? 1.0 - x : 0.0);
            sum += w.back();
        }
        t.first[size_t(o)] = lo;
        for (double v : w)
            t.weights[size_t(o)].push_back(float(sum != 0 ? v / sum : 0));
    }
    return t;
}

// The value is rounded to the nearest integer and clamped into 0..255 before narrowing to a byte.
uint8_t toByte(double v)
{
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

} // namespace

// Keys that are absent keep the struct defaults (896 × 896, 1/255, mean and std 0.5), and a
// missing "resample" falls back to the argument. Errors are thrown as std::runtime_error; load
// turns them into checkpoint errors.
Gemma3PreprocessorConfig Gemma3PreprocessorConfig::fromJson(const QJsonObject& json, int resample)
{
    Gemma3PreprocessorConfig c;
    const QJsonObject size = json.value("size").toObject();
    c.width = size.value("width").toInt(c.width);
    c.height = size.value("height").toInt(c.height);
    readPixelNormalisation(json, c.rescale, c.mean, c.std);
    c.resample = json.value("resample").toInt(resample);
    // Only PIL filter numbers 2 and 3 have a resize path here. Pan and scan would need more than
    // one crop per image, and input() makes exactly one.
    if (c.resample != 2 && c.resample != 3)
        throw std::runtime_error(
            "preprocessor_config.json: only bilinear (2) and bicubic (3) resampling are supported");
    if (json.value("do_pan_and_scan").toBool(false))
        throw std::runtime_error("preprocessor_config.json: pan and scan is not supported");
    if (c.width <= 0 || c.height <= 0)
        throw std::runtime_error("preprocessor_config.json: the image size is not usable");
    return c;
}

// Without a file, the size comes from imageSize. With a file, fromJson replaces the whole struct,
// so a file without "size" gets 896 × 896. That passes the check below for a 896 tower but throws
// for a 448 one.
Gemma3PreprocessorConfig Gemma3PreprocessorConfig::load(
    const QString& directory, int imageSize, int64_t imageTokens, int resample)
{
    Gemma3PreprocessorConfig pre;
    pre.width = pre.height = imageSize;
    pre.resample = resample;
    if (const std::optional<QJsonObject> json = readPreprocessorJson(directory)) {
        try {
            pre = fromJson(*json, resample);
        } catch (const std::exception& e) {
            throw checkpointError(QString::fromUtf8(e.what()));
        }
        // An absent image_seq_length defaults to imageTokens and so always matches.
        const int64_t seq = json->value("image_seq_length").toInteger(imageTokens);
        if (seq != imageTokens)
            throw checkpointError(QStringLiteral("preprocessor_config.json gives an image %1 tokens, the model %2")
                                      .arg(seq)
                                      .arg(imageTokens));
    }
    if (pre.width != imageSize || pre.height != imageSize)
        throw checkpointError(
            QStringLiteral("preprocessor_config.json resizes to %1 x %2, the vision tower reads %3 x %3")
                .arg(pre.width)
                .arg(pre.height)
                .arg(imageSize));
    return pre;
}

// The width is resampled first at the original height into `wide`, then the height. Each pass
// rounds to 8 bits, so the result matches a byte-based two-pass resize and not a single float
// pass.
RgbImage Gemma3ImagePreprocessor::resizeBilinear(const RgbImage& image, int width, int height)
{
    const Taps h = taps(image.width, width);
    RgbImage wide { width, image.height, std::vector<uint8_t>(size_t(width) * image.height * 3) };
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                const auto& w = h.weights[size_t(x)];
                for (size_t j = 0; j < w.size(); ++j)
                    sum += w[j] * image.at(h.first[size_t(x)] + int(j), y, c);
                // `wide` is interleaved RGB: the three channels of a pixel sit next to each other,
                // row after row.
                wide.rgb[(size_t(y) * width + x) * 3 + c] = toByte(sum);
            }
    const Taps v = taps(image.height, height);
    RgbImage out { width, height, std::vector<uint8_t>(size_t(width) * height * 3) };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                const auto& w = v.weights[size_t(y)];
                for (size_t j = 0; j < w.size(); ++j)
                    sum += w[j] * wide.at(x, v.first[size_t(y)] + int(j), c);
                out.rgb[(size_t(y) * width + x) * 3 + c] = toByte(sum);
            }
    return out;
}

// An image already at the target size skips resampling. Each byte is mapped to (v · rescale −
// mean) / std; with the defaults, 0 becomes −1 and 255 becomes 1. The output is planar: channel c,
// row y, column x sits at (c·h + y)·w + x.
ProcessedImage Gemma3ImagePreprocessor::process(const RgbImage& image) const
{
    const int w = m_config.width, h = m_config.height;
    const RgbImage resized = image.width == w && image.height == h ? image
        : m_config.resample == 3                                   ? ImagePreprocessor::resizeBicubic(image, w, h)
                                                                   : resizeBilinear(image, w, h);
    ProcessedImage out;
    out.shape = { 3, h, w };
    out.pixels.resize(size_t(3) * h * w);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out.pixels[(size_t(c) * h + y) * w + x]
                    = (float(resized.at(x, y, c)) * m_config.rescale - m_config.mean[size_t(c)])
                    / m_config.std[size_t(c)];
    return out;
}

// Exactly one image goes into the input, matching the single image run the processor writes into
// the tokens.
LMInput Gemma3ImagePreprocessor::input(
    const UserInput& message, std::vector<int32_t> tokens, const QString& family) const
{
    if (message.image.isNull())
        throw runtimeError(QStringLiteral("%1 needs one image with the message").arg(family));
    LMInput out;
    out.tokens = std::move(tokens);
    out.images.push_back(process(message.image));
    return out;
}

} // namespace tavik::vlm

/*
 * Reads the idefics3 preprocessor settings and turns an RGB image into normalised frames. sizes
 * scales the image so its longer side is the longest edge (capped at kMaxEdge) and, when
 * splitting, rounds both sides up to whole frames. process resamples to those sizes and cuts the
 * result into frame-sized tiles in row-major order. It then appends a global frame of the whole
 * image shrunk to one frame, storing every frame channel-first.
 */
#include "vlm/idefics3/image_preprocessor.h"

#include "vlm/image/pixel_normalisation.h"
#include "vlm/image/resample.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tavik::vlm {

namespace {

// The published processor caps the longest edge at this size.
constexpr int kMaxEdge = 4096;

int ceilTo(int value, int step)
{
    // Rounds up to a multiple of step; for example, ceilTo(1000, 384) is 1152.
    return (value + step - 1) / step * step;
}

} // namespace

Idefics3PreprocessorConfig Idefics3PreprocessorConfig::fromJson(const QJsonObject& json)
{
    Idefics3PreprocessorConfig c;
    c.longestEdge = json.value("size").toObject().value("longest_edge").toInt(c.longestEdge);
    c.frameSize = json.value("max_image_size").toObject().value("longest_edge").toInt(c.frameSize);
    c.splitting = json.value("do_image_splitting").toBool(c.splitting);
    readPixelNormalisation(json, c.rescale, c.mean, c.std);
    // Only resample value 1 is accepted, the Lanczos filter that process uses.
    if (json.value("resample").toInt(1) != 1)
        throw std::runtime_error("preprocessor_config.json: only Lanczos resampling (1) is supported");
    if (!json.value("do_resize").toBool(true))
        throw std::runtime_error("preprocessor_config.json: images that are not resized are not supported");
    // A longest edge below the frame size is refused along with a non-positive frame size.
    if (c.frameSize <= 0 || c.longestEdge < c.frameSize)
        throw std::runtime_error("preprocessor_config.json: the image sizes are not usable");
    return c;
}

Idefics3ImagePreprocessor::Sizes Idefics3ImagePreprocessor::sizes(int width, int height) const
{
    // The published processor's arithmetic, in double as Python does it: the short side
    // follows the aspect ratio, truncated, and made even.
    Sizes s;
    const int edge = std::min(m_config.longestEdge, kMaxEdge);
    double aspect = double(width) / double(height);
    int w = 0, h = 0;
    if (width >= height) {
        w = edge;
        // The short side is truncated, then made even. For 2000 x 1500 with an edge of 1536, h =
        // int(1536 / 1.333...) = 1152; an odd result such as 1151 would become 1152.
        h = int(double(w) / aspect);
        h += h % 2;
    } else {
        h = edge;
        w = int(double(h) * aspect);
        w += w % 2;
    }
    // The clamp to 1 keeps a very thin image from asking for a zero-sized resample.
    s.resizedWidth = std::max(w, 1);
    s.resizedHeight = std::max(h, 1);

    const int m = m_config.frameSize;
    if (!m_config.splitting) {
        s.encoderWidth = s.encoderHeight = m;
        return s;
    }
    aspect = double(s.resizedWidth) / double(s.resizedHeight);
    if (s.resizedWidth >= s.resizedHeight) {
        w = ceilTo(s.resizedWidth, m);
        // The other side follows the aspect ratio of the already rounded longer side and is
        // rounded up as well. 1536 x 1152 with frames of 384 gives 4 columns and 3 rows.
        h = ceilTo(int(double(w) / aspect), m);
    } else {
        h = ceilTo(s.resizedHeight, m);
        w = ceilTo(int(double(h) * aspect), m);
    }
    s.encoderWidth = std::max(w, m);
    s.encoderHeight = std::max(h, m);
    // A result of exactly one frame sets no rows or columns, so only the global frame is made.
    if (s.encoderWidth > m || s.encoderHeight > m) {
        s.rows = s.encoderHeight / m;
        s.columns = s.encoderWidth / m;
    }
    return s;
}

int Idefics3ImagePreprocessor::largestTileSide() const
{
    if (!m_config.splitting)
        return 0;
    // Both resized sides are at most the longest edge, or one more where an odd short
    // side is made even; whole frames are then counted on the larger.
    const int edge = std::min(m_config.longestEdge, kMaxEdge);
    // edge + edge % 2 allows for the one extra pixel that making a side even can add. With edge
    // 1537 and frames of 384, this is ceilTo(1538, 384) / 384 = 5.
    const int side = ceilTo(edge + edge % 2, m_config.frameSize) / m_config.frameSize;
    // A single frame per side means no tiles, as in sizes.
    return side > 1 ? side : 0;
}

ProcessedImage Idefics3ImagePreprocessor::process(const RgbImage& image) const
{
    const int m = m_config.frameSize;
    const Sizes s = sizes(image.width, image.height);
    auto resized = [](const RgbImage& from, int w, int h) {
        // Resampling is skipped when the size already matches.
        return from.width == w && from.height == h ? from : resample(from, w, h, ResampleFilter::Lanczos);
    };
    const RgbImage first = resized(image, s.resizedWidth, s.resizedHeight);
    // The encoder image is resampled from the first resize, not from the original.
    const RgbImage encoder = resized(first, s.encoderWidth, s.encoderHeight);
    const int tiles = s.rows * s.columns;
    const int frames = tiles + 1;
    // With tiles, the global frame is the encoder image shrunk to one frame; without tiles, the
    // encoder image already is that frame.
    const RgbImage global = tiles > 0 ? resized(encoder, m, m) : encoder;

    ProcessedImage out;
    out.shape = { frames, 3, m, m };
    out.gridT = frames;
    out.gridH = s.rows;
    out.gridW = s.columns;
    out.pixels.resize(size_t(frames) * 3 * size_t(m) * size_t(m));
    for (int f = 0; f < frames; ++f) {
        const bool isGlobal = f == tiles;
        const RgbImage& from = isGlobal ? global : encoder;
        // Tile f sits at column f % columns and row f / columns. With 4 columns, frame 5 starts at
        // x = m, y = m.
        const int x0 = isGlobal ? 0 : (f % s.columns) * m;
        const int y0 = isGlobal ? 0 : (f / s.columns) * m;
        float* frame = out.pixels.data() + size_t(f) * 3 * size_t(m) * size_t(m);
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < m; ++y)
                for (int x = 0; x < m; ++x)
                    frame[(size_t(c) * size_t(m) + size_t(y)) * size_t(m) + size_t(x)]
                        = (float(from.at(x0 + x, y0 + y, c)) * m_config.rescale - m_config.mean[size_t(c)])
                        / m_config.std[size_t(c)];
    }
    return out;
}

} // namespace tavik::vlm

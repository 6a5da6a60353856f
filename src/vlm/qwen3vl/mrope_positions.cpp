/*
 * Builds the three position axes for a prompt and turns them into rotary cos and sin tables.
 * forPrompt walks the tokens once: text shares one running counter, each image run gets a grid of
 * offsets from that counter, and the result records delta for later decoding. sequential makes
 * plain positions for decode steps. mropeTables assigns each rotary frequency to one axis and
 * reads its position from that axis.
 */
#include "vlm/qwen3vl/mrope_positions.h"

#include "model/errors.h"

#include <algorithm>
#include <cmath>

namespace tavik::vlm {

MRopePositions MRopePositions::forPrompt(const std::vector<int32_t>& tokens, int32_t imageToken,
                                         const std::vector<std::array<int, 3>>& mergedGrids)
{
    MRopePositions p;
    for (auto& axis : p.axes)
        axis.reserve(tokens.size());
    int64_t next = 0;
    size_t image = 0;
    size_t i = 0;
    while (i < tokens.size()) {
        if (tokens[i] != imageToken) {
            for (auto& axis : p.axes)
                axis.push_back(next);
            ++next;
            ++i;
            continue;
        }
        // Image runs consume mergedGrids in order. Running out of grids here, or having grids left
        // over at the end, is an error.
        if (image >= mergedGrids.size())
            throw AppError(QStringLiteral("VLMRuntime"), 3, QStringLiteral("the prompt has more images than inputs"));
        const auto [t, h, w] = mergedGrids[image++];
        const size_t count = size_t(t) * h * w;
        // The next t * h * w tokens must all be image tokens, otherwise the grid and the prompt
        // disagree.
        if (i + count > tokens.size()
            || std::any_of(tokens.begin() + long(i), tokens.begin() + long(i + count),
                           [&](int32_t id) { return id != imageToken; }))
            throw AppError(QStringLiteral("VLMRuntime"), 3,
                           QStringLiteral("the prompt's image tokens do not match the image's size"));
        for (int f = 0; f < t; ++f)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    p.axes[0].push_back(next + f);
                    p.axes[1].push_back(next + y);
                    p.axes[2].push_back(next + x);
                }
        next += std::max({ t, h, w });
        i += count;
    }
    if (image != mergedGrids.size())
        throw AppError(QStringLiteral("VLMRuntime"), 3, QStringLiteral("the prompt has fewer images than inputs"));
    // delta is negative whenever an image is present, since an image advances next by max(t, h, w)
    // but consumes t * h * w tokens. Example: 3 text tokens followed by a 1 x 4 x 6 grid leave
    // next = 3 + 6 = 9 over 27 tokens, so delta = -18.
    p.delta = next - int64_t(tokens.size());
    return p;
}

MRopePositions MRopePositions::sequential(int64_t start, int64_t count)
{
    MRopePositions p;
    for (auto& axis : p.axes)
        for (int64_t i = 0; i < count; ++i)
            axis.push_back(start + i);
    return p;
}

void mropeTables(const MRopePositions& positions, int64_t first, int64_t rows, int headDim, double theta,
                 const std::array<int, 3>& section, bool interleaved, std::vector<float>& cos,
                 std::vector<float>& sin)
{
    const int half = headDim / 2;
    std::vector<int> axisOf(half, 0);
    std::vector<double> inv(half);
    // inv[i] is the rotary inverse frequency theta^(-2i / headDim).
    for (int i = 0; i < half; ++i) {
        inv[i] = 1.0 / std::pow(theta, double(2 * i) / headDim);
        if (interleaved) {
            // In interleaved mode, frequencies cycle T, H, W, but H and W only apply within their
            // first 3 * section slots; the rest fall back to T. With section {24, 20, 20}, i = 61
            // has i % 3 == 1 but 61 >= 60, so it uses T.
            if (i % 3 == 1 && i < 3 * section[1])
                axisOf[i] = 1;
            else if (i % 3 == 2 && i < 3 * section[2])
                axisOf[i] = 2;
        } else {
            // Consecutive mode: the first section[0] frequencies use T, the next section[1] use H,
            // and all the rest use W.
            axisOf[i] = i < section[0] ? 0 : i < section[0] + section[1] ? 1 : 2;
        }
    }
    cos.resize(size_t(rows * headDim));
    sin.resize(size_t(rows * headDim));
    for (int64_t r = 0; r < rows; ++r) {
        float* c = cos.data() + r * headDim;
        float* s = sin.data() + r * headDim;
        for (int i = 0; i < half; ++i) {
            // float32 frequencies times the position, as the reference computes them.
            const float angle = float(positions.axes[axisOf[i]][size_t(first + r)]) * float(inv[i]);
            c[i] = c[i + half] = std::cos(angle);
            s[i] = s[i + half] = std::sin(angle);
        }
    }
}

} // namespace tavik::vlm

/*
 * Helpers shared by the Qwen prompt passes: validating an image's patch rows against its grid,
 * deriving its merged grid, and writing tower features over the image tokens' embedding rows.
 */
#include "vlm/qwen3vl/qwen_prompt.h"

#include "vlm/runtime/family_steps.h"

#include <algorithm>

namespace tavik::vlm {

void checkPatchRows(const ProcessedImage& image)
{
    const int64_t patches = int64_t(image.gridT) * image.gridH * image.gridW;
    // A 2 x 4 x 4 grid needs a two-dimensional shape of 32 rows and exactly 32 times the row width
    // in pixel values.
    if (image.shape.size() != 2 || image.shape[0] != patches
        || int64_t(image.pixels.size()) != patches * image.shape[1])
        throw runtimeError(QStringLiteral("the image's patch rows do not match its grid"));
}

std::array<int, 3> mergedGrid(const ProcessedImage& image, int merge)
{
    return { image.gridT, image.gridH / merge, image.gridW / merge };
}

std::vector<int64_t> placeImageFeatures(const std::vector<int32_t>& tokens, int32_t imageToken,
    const std::vector<float>& features, int64_t hiddenSize, float* hidden)
{
    std::vector<int64_t> rows;
    for (size_t i = 0; i < tokens.size(); ++i)
        if (tokens[i] == imageToken)
            rows.push_back(int64_t(i));
    // Feature row r lands on the r-th image token, so features must hold at least rows.size() *
    // hiddenSize values.
    for (size_t r = 0; r < rows.size(); ++r)
        std::copy_n(features.data() + int64_t(r) * hiddenSize, hiddenSize, hidden + rows[r] * hiddenSize);
    return rows;
}

} // namespace tavik::vlm

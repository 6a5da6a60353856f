#pragma once

// The parts of a Qwen prompt pass the families share: checking an image's patch rows,
// its merged grid for the M-RoPE positions, and putting the tower's features in place of
// the image tokens' embeddings.

#include "vlm/qwen3vl/tensor_observer.h"
#include "vlm/runtime/user_input.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tavik::vlm {

// Throws AppError("VLMRuntime") unless the image holds gridT x gridH x gridW patch rows.
void checkPatchRows(const ProcessedImage& image);

// The grid of merged tokens (t, h / merge, w / merge).
std::array<int, 3> mergedGrid(const ProcessedImage& image, int merge);

// Copies `features` [image tokens, hidden] over the rows of hidden [tokens, hidden] that
// hold `imageToken`, in prompt order, and returns those rows.
std::vector<int64_t> placeImageFeatures(const std::vector<int32_t>& tokens, int32_t imageToken,
    const std::vector<float>& features, int64_t hiddenSize, float* hidden);

// The images of a prompt as the decoder takes them: the merged grid of each (for the M-RoPE
// positions) and their features one after the other, in prompt order.
struct PromptImages {
    std::vector<std::array<int, 3>> grids;
    std::vector<float> features;

    // Checks each image's patch rows, then appends `tower(image, grid)` (its features).
    template <class Tower>
    static PromptImages encode(const std::vector<ProcessedImage>& images, int merge, Tower&& tower)
    {
        PromptImages out;
        for (const ProcessedImage& image : images) {
            checkPatchRows(image);
            const std::array<int, 3> grid = mergedGrid(image, merge);
            const std::vector<float> features = tower(image, grid);
            out.grids.push_back(grid);
            out.features.insert(out.features.end(), features.begin(), features.end());
        }
        return out;
    }
};

// The token embeddings [tokens, hidden] of a prompt with the image features in place of
// the image tokens' (shown to the observer as "text_embeds"); `imageRows`, when given,
// receives the rows of the image tokens.
template <class TextModel>
std::vector<float> promptEmbeddings(const TextModel& text, const std::vector<int32_t>& tokens, int32_t imageToken,
    const std::vector<float>& features, const TensorObserver* observer, std::vector<int64_t>* imageRows = nullptr)
{
    const int64_t d = text.hidden(), rows = int64_t(tokens.size());
    std::vector<float> hidden(size_t(rows * d));
    text.embed(tokens, hidden.data());
    std::vector<int64_t> placed = placeImageFeatures(tokens, imageToken, features, d, hidden.data());
    if (imageRows)
        *imageRows = std::move(placed);
    observe(observer, "text_embeds", hidden.data(), rows, d);
    return hidden;
}

} // namespace tavik::vlm

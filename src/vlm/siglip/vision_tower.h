#pragma once

// The SigLIP image encoder the gemma3, paligemma and idefics3 families share: patch
// convolution (as a matrix product), a learned position table, pre-norm encoder layers
// with full attention over the image, then the post-layernorm. The families differ only
// in the options: where the tensors live, which table row each patch reads, and whether
// the patch grid is average-pooled into fewer tokens afterwards.

#include "vlm/checkpoint/weight_reader.h"
#include "vlm/kernels/scratch_buffer.h"
#include "vlm/qwen3vl/tensor_observer.h"
#include "vlm/runtime/user_input.h"
#include "vlm/siglip/siglip_config.h"

#include <QString>
#include <functional>
#include <stop_token>
#include <vector>

namespace tavik::vlm {

struct SiglipTowerOptions {
    // The tensors' common prefix, in MLX spelling.
    QString prefix = QStringLiteral("vision_tower.vision_model.");
    // The row of the position table that each patch of a `rows` x `columns` grid reads, in
    // raster order (values below `side` x `side`, the table's own grid). Unset: patch i
    // reads row i, which needs the full side x side grid.
    std::function<std::vector<int64_t>(int rows, int columns, int side)> positionIds;
    // When positive, the side x side patch grid is average-pooled in square cells to
    // pooledSide x pooledSide tokens (raster order); otherwise every patch is a token.
    int pooledSide = 0;
    // Whether the products and attention may round their inputs to bf16 where
    // bf16Activations() holds (see cpu_features.h).
    bool bf16Inputs = true;
};

class SiglipVisionTower {
public:
    // Throws AppError("Checkpoint") naming a missing or misshapen tensor.
    SiglipVisionTower(const SiglipVisionConfig& config, const WeightReader& weights, SiglipTowerOptions options = {});

    // pixels [C, height, width] -> [tokens, hidden] after the post-layernorm (and the
    // pooling, when the options ask for it). Patches that do not fit whole are not read.
    // Throws CancelledError between layers once `stop` is requested.
    std::vector<float> forward(const float* pixels, int height, int width, std::stop_token stop,
        const TensorObserver* observer = nullptr) const;
    // The same at the config's square image size.
    std::vector<float> forward(
        const float* pixels, std::stop_token stop, const TensorObserver* observer = nullptr) const
    {
        return forward(pixels, m_config.imageSize, m_config.imageSize, std::move(stop), observer);
    }

    // A prepared image, which must be [C, imageSize, imageSize].
    std::vector<float> forward(
        const ProcessedImage& image, std::stop_token stop, const TensorObserver* observer = nullptr) const;
    // `frames` images of the config's square size one after another ([frames, C, size,
    // size]) -> [frames * patches, hidden] after the post-layernorm, each frame encoded on
    // its own. The frames run through each layer in batches, so every product has the rows
    // of several frames; the observer sees the stages of all frames at once, frame after
    // frame. No pooling.
    std::vector<float> forwardFrames(
        const float* pixels, int64_t frames, std::stop_token stop, const TensorObserver* observer = nullptr) const;

    const SiglipVisionConfig& config() const { return m_config; }
    // Tokens of one image at the config's size.
    int64_t tokens() const;

private:
    struct Layer {
        kernels::NormWeights norm1, norm2;
        kernels::Linear q, k, v, out, fc1, fc2;
    };
    // Frames of `patches` rows each, one after another in hidden, a few at a time.
    void runLayer(const Layer& layer, std::vector<float>& hidden, int64_t frames, int64_t patches) const;
    // frames of [C, height, width] -> [frames * rows * columns, hidden] before the
    // post-layernorm: patch embedding, positions (table rows `ids`, or in order when
    // empty) and every layer.
    std::vector<float> encode(const float* pixels, int64_t frames, int height, int width,
        const std::vector<int64_t>& ids, std::stop_token stop, const TensorObserver* observer) const;
    void patchRows(const float* pixels, int height, int width, int rows, int columns, float* out) const;
    std::vector<float> pool(const std::vector<float>& hidden, int side) const;

    SiglipVisionConfig m_config;
    SiglipTowerOptions m_options;
    kernels::TensorView m_patchWeight; // viewed as [hidden, patch * patch * C]
    bool m_channelsLast = true; // the patch rows are laid out (row, column, channel)
    kernels::Linear m_patch;
    kernels::Linear m_positions; // [side * side, hidden], read row by row
    std::vector<Layer> m_layers;
    kernels::NormWeights m_postNorm;

    // Buffers of one batch of frames through a layer, kept for the next (one image runs at
    // a time).
    struct Workspace {
        kernels::ScratchBuffer x, q, k, v, attended, mid;
    };
    mutable Workspace m_work;
};

} // namespace tavik::vlm

#pragma once

// The gemma3 image encoder: the SigLIP tower at its fixed input size (patch convolution,
// learned positions, pre-norm encoder layers with full attention, post-layernorm) and the
// projector that pools the patch grid down to the image's tokens, normalises them and
// maps them into the text model's width.

#include "vlm/gemma3/gemma3_config.h"
#include "vlm/gemma3/weight_reader.h"
#include "vlm/qwen3vl/tensor_observer.h"

#include <stop_token>
#include <vector>

namespace tavik::vlm {

class Gemma3VisionTower {
public:
    Gemma3VisionTower(const Gemma3Config& config, const Gemma3WeightReader& weights);

    // pixels [C, imageSize, imageSize] -> [mmTokensPerImage, text hidden]. Throws
    // CancelledError between layers once `stop` is requested.
    std::vector<float> forward(
        const float* pixels, std::stop_token stop, const TensorObserver* observer = nullptr) const;

private:
    struct Layer {
        kernels::NormWeights norm1, norm2;
        kernels::Linear q, k, v, out, fc1, fc2;
    };
    void runLayer(const Layer& layer, std::vector<float>& hidden, int64_t patches) const;

    Gemma3Config m_config;
    kernels::TensorView m_patchWeight; // viewed as [hidden, patch * patch * C]
    bool m_channelsLast = true; // the patch rows are laid out (row, column, channel)
    kernels::Linear m_patch;
    kernels::Linear m_positions; // [patches, hidden], read row by row
    std::vector<Layer> m_layers;
    kernels::NormWeights m_postNorm;
    kernels::NormWeights m_softEmbNorm;
    std::vector<float> m_projectionT; // the projection transposed, [text hidden, vision hidden]
    kernels::Linear m_projection;
};

} // namespace tavik::vlm

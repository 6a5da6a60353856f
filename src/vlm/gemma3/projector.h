#pragma once

// The gemma3 projector: the pooled SigLIP tokens are RMS-normalised (1 + w) and mapped by
// a bare matrix into the text model's width.

#include "vlm/gemma3/gemma3_config.h"
#include "vlm/gemma3/weight_reader.h"
#include "vlm/qwen3vl/tensor_observer.h"

#include <vector>

namespace tavik::vlm {

class Gemma3Projector {
public:
    Gemma3Projector(const Gemma3Config& config, const Gemma3WeightReader& weights);

    // pooled [tokens, vision hidden] -> [tokens, text hidden].
    std::vector<float> forward(
        std::vector<float> pooled, int64_t tokens, const TensorObserver* observer = nullptr) const;

private:
    int64_t m_visionHidden = 0, m_textHidden = 0;
    kernels::NormWeights m_softEmbNorm;
    std::vector<float> m_projectionT; // the projection transposed, [text hidden, vision hidden]
    kernels::Linear m_projection;
};

} // namespace tavik::vlm

#pragma once

// The tensors of a gemma3 or paligemma checkpoint under either naming: the MLX community's
// ("vision_tower.", "multi_modal_projector.", "language_model.model.",
// "language_model.lm_head.") or current Hugging Face files' ("model.vision_tower.",
// "model.multi_modal_projector.", "model.language_model.", "lm_head.").

#include "vlm/checkpoint/weight_reader.h"

namespace tavik::vlm {

class Gemma3WeightReader : public WeightReader {
public:
    explicit Gemma3WeightReader(std::shared_ptr<const Weights> weights);
};

} // namespace tavik::vlm

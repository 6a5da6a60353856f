#pragma once

// The tensors of a Qwen checkpoint (qwen3_vl, qwen2_vl, qwen2_5_vl, qwen3_5) under either
// naming: the MLX community's "vision_tower.", "language_model.model." or Hugging Face's
// "model.visual.", "model.language_model." (and the older top-level "model.").

#include "vlm/checkpoint/weight_reader.h"

namespace tavik::vlm {

class Qwen3VLWeightReader : public WeightReader {
public:
    explicit Qwen3VLWeightReader(std::shared_ptr<const Weights> weights);
};

} // namespace tavik::vlm

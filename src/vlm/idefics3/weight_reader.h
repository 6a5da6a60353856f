#pragma once

// The tensors of an idefics3 / smolvlm checkpoint under the MLX community's names
// ("vision_model.", "connector.", "language_model." without a ".model." level) or Hugging
// Face's ("model.vision_model.", "model.connector.", "model.text_model.", "lm_head."). The
// model code asks with the decoder's usual "language_model.model." names.

#include "vlm/checkpoint/weight_reader.h"

namespace tavik::vlm {

class Idefics3WeightReader : public WeightReader {
public:
    explicit Idefics3WeightReader(std::shared_ptr<const Weights> weights);
};

} // namespace tavik::vlm

#pragma once

// The settings of a paligemma checkpoint, read once from config.json: a Gemma
// (PaliGemma 1) or Gemma 2 (PaliGemma 2) text model behind a SigLIP tower whose every
// patch is one image token. Absent keys take the values of the text model's own
// configuration class.

#include "vlm/checkpoint/model_config.h"
#include "vlm/gemma3/gemma3_config.h"
#include "vlm/siglip/siglip_config.h"

#include <cstdint>

namespace tavik::vlm {

struct PaligemmaConfig {
    GemmaTextConfig text;
    SiglipVisionConfig vision;
    int32_t imageTokenId = 256000;
    int32_t bosTokenId = 2;

    // One image token per patch.
    int64_t imageTokens() const { return vision.patches(); }

    // Throws AppError("Checkpoint") naming a missing, unknown or unusable setting.
    static PaligemmaConfig from(const ModelConfig& config);
};

} // namespace tavik::vlm

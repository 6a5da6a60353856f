#pragma once

// The settings of a gemma3 checkpoint that the model code needs, read once from
// config.json. Its configs are sparse: an absent key takes the value the family's own
// configuration classes give it.

#include "vlm/checkpoint/model_config.h"
#include "vlm/siglip/siglip_config.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tavik::vlm {

struct Gemma3Config {
    // Rotary settings of one kind of layer: positions are divided by `factor` (linear
    // scaling) before they meet the frequencies of `theta`.
    struct Rope {
        double theta = 1e6;
        double factor = 1.0;
    };
    struct Text {
        int hidden = 0;
        int layers = 0;
        int heads = 8;
        int kvHeads = 4;
        int headDim = 256;
        int intermediate = 0;
        int vocab = 262208;
        float eps = 1e-6f;
        double queryPreAttnScalar = 256;
        int slidingWindow = 4096;
        std::vector<bool> sliding; // per layer: a sliding-window layer, else global
        Rope globalRope;
        Rope localRope { 10000.0, 1.0 };
        std::optional<float> finalLogitSoftcap;
        bool tiedEmbeddings = true;
    } text;
    SiglipVisionConfig vision;
    int mmTokensPerImage = 256;
    int32_t imageTokenId = 262144;
    int32_t boiTokenId = 255999;
    int32_t eoiTokenId = 256000;

    int patchesPerSide() const { return vision.patchesPerSide(); }
    int pooledSide() const;
    // The multiplier of the token embeddings: sqrt(hidden) rounded to bfloat16, as the
    // checkpoints were trained with.
    float embedScale() const;

    // Throws AppError("Checkpoint") naming a missing, unknown or unusable setting.
    static Gemma3Config from(const ModelConfig& config);
};

} // namespace tavik::vlm

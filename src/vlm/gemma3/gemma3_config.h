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

// The text model of the Gemma decoders (Gemma, Gemma 2 and Gemma 3 differ only in these
// settings).
struct GemmaTextConfig {
    // Rotary settings of one kind of layer: positions are divided by `factor` (linear
    // scaling) before they meet the frequencies of `theta`.
    struct Rope {
        double theta = 1e6;
        double factor = 1.0;
    };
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
    // tanh(x / cap) * cap on the scaled attention scores and on the output logits.
    std::optional<float> attnLogitSoftcap;
    std::optional<float> finalLogitSoftcap;
    bool tiedEmbeddings = true;
    bool qkNorm = true; // an RMSNorm over each head of q and k (Gemma 3)
    // Norms on both branches' outputs as well (Gemma 2 and 3); otherwise the
    // post-attention norm is the MLP's input norm (Gemma).
    bool sandwichNorms = true;

    // The multiplier of the token embeddings: sqrt(hidden) rounded to bfloat16, as the
    // checkpoints were trained with.
    float embedScale() const;
    // Throws AppError("Checkpoint") when the settings describe no usable model.
    void validate() const;
};

struct Gemma3Config {
    using Rope = GemmaTextConfig::Rope;
    using Text = GemmaTextConfig;
    GemmaTextConfig text;
    SiglipVisionConfig vision;
    int mmTokensPerImage = 256;
    int32_t imageTokenId = 262144;
    int32_t boiTokenId = 255999;
    int32_t eoiTokenId = 256000;

    int patchesPerSide() const { return vision.patchesPerSide(); }
    int pooledSide() const;
    float embedScale() const { return text.embedScale(); }

    // Throws AppError("Checkpoint") naming a missing, unknown or unusable setting.
    static Gemma3Config from(const ModelConfig& config);
};

} // namespace tavik::vlm

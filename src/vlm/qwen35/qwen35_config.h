#pragma once

// The settings of a qwen3_5 or qwen3_5_moe checkpoint that the model code needs, read once
// from config.json: the hybrid decoder (Gated DeltaNet and gated full-attention layers,
// dense or mixture-of-experts MLP) and the Qwen3-VL vision tower it is paired with.

#include "vlm/checkpoint/model_config.h"
#include "vlm/qwen3vl/qwen3vl_config.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tavik::vlm {

struct Qwen35Config {
    struct Text {
        int hidden = 0;
        int layers = 0;
        std::vector<bool> fullAttention; // per layer: gated attention, else Gated DeltaNet
        float eps = 1e-6f;
        int vocab = 0;
        bool tiedEmbeddings = false;

        // Full-attention layers.
        int heads = 0;
        int kvHeads = 0;
        int headDim = 0;
        bool outputGate = true; // q_proj also emits a sigmoid gate per head
        int rotaryDim = 0; // the leading dimensions of each head that are rotated
        double ropeTheta = 1e7;
        std::array<int, 3> mropeSection { 11, 11, 10 };
        bool mropeInterleaved = true;

        // Gated DeltaNet layers.
        int keyHeads = 0;
        int valueHeads = 0;
        int keyDim = 0;
        int valueDim = 0;
        int convKernel = 4;

        // MLP: dense SwiGLU of `intermediate`, or experts when `experts` > 0.
        int intermediate = 0;
        int experts = 0;
        int expertsPerToken = 0;
        int expertIntermediate = 0;
        int sharedIntermediate = 0;
        bool normaliseTopK = true;
        std::vector<int> denseLayers; // mlp_only_layers: dense MLP even in an expert model

        bool isMoeLayer(int layer) const;
    } text;
    Qwen3VLConfig::Vision vision;
    int32_t imageTokenId = 248056;
    int32_t visionStartTokenId = 248053;
    int32_t visionEndTokenId = 248054;

    // Throws AppError("Checkpoint") naming a missing, unknown or unusable setting.
    static Qwen35Config from(const ModelConfig& config);
};

} // namespace tavik::vlm

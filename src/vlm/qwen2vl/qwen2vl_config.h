#pragma once

// The settings of a qwen2_vl or qwen2_5_vl checkpoint that the model code needs, read once
// from config.json. Both families share the decoder and most of the vision tower; the
// Qwen2.5 tower differs in its norms, its gated MLP and its attention windows.

#include "vlm/checkpoint/model_config.h"
#include "vlm/decoder/decoder_dims.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tavik::vlm {

enum class Qwen2Family { Qwen2VL, Qwen25VL };

enum class VisionActivation { QuickGelu, Gelu, GeluTanh, Silu };

struct Qwen2VLConfig {
    Qwen2Family family = Qwen2Family::Qwen2VL;
    struct Text : DecoderDims {
        double ropeTheta = 1e6;
        // Consecutive chunks of the rotary frequencies taken from the T, H and W positions.
        std::array<int, 3> mropeSection { 16, 24, 24 };
        bool tiedEmbeddings = false;
    } text;
    struct Vision {
        int depth = 0;
        int hidden = 0;
        int heads = 0;
        int intermediate = 0;
        int patchSize = 14;
        int mergeSize = 2;
        int temporalPatchSize = 2;
        int inChannels = 3;
        int outHidden = 0;
        VisionActivation activation = VisionActivation::QuickGelu;
        // Qwen2.5-VL: RMSNorm in place of LayerNorm, gate/up/down MLP in place of fc1/fc2.
        bool rmsNorm = false;
        bool gatedMlp = false;
        // Qwen2.5-VL: attention windows of this many pixels a side (0: every block sees the
        // whole image), except in the blocks listed.
        int windowSize = 0;
        std::vector<int> fullAttentionBlocks;

        // Merged tokens a window spans along each side.
        int windowTokens() const { return windowSize / (patchSize * mergeSize); }
    } vision;
    int32_t imageTokenId = 151655;
    int32_t visionStartTokenId = 151652;
    int32_t visionEndTokenId = 151653;

    // The family follows the config's model type ("qwen2_vl" or "qwen2_5_vl"). Throws
    // AppError("Checkpoint") naming a missing, unusable or unsupported setting.
    static Qwen2VLConfig from(const ModelConfig& config);
};

} // namespace tavik::vlm

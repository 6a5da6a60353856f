#pragma once

// The settings of a qwen3_vl checkpoint that the model code needs, read once from
// config.json.

#include "vlm/checkpoint/model_config.h"
#include "vlm/decoder/decoder_dims.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tavik::vlm {

struct Qwen3VLConfig {
    struct Text : DecoderDims {
        double ropeTheta = 5e6;
        std::array<int, 3> mropeSection { 24, 20, 20 };
        bool mropeInterleaved = true;
        bool tiedEmbeddings = true;
    } text;
    struct Vision {
        int depth = 0;
        int hidden = 0;
        int heads = 0;
        int intermediate = 0;
        int patchSize = 16;
        int mergeSize = 2;
        int temporalPatchSize = 2;
        int inChannels = 3;
        int positionEmbeddings = 0;
        int outHidden = 0;
        std::vector<int> deepstackIndexes;
        bool tanhGelu = true;
    } vision;
    int32_t imageTokenId = 151655;
    int32_t visionStartTokenId = 151652;
    int32_t visionEndTokenId = 151653;

    // Throws AppError("Checkpoint") naming a missing or unusable setting.
    static Qwen3VLConfig from(const ModelConfig& config);
    // Only the vision tower's settings (families that pair this tower with another
    // decoder read them the same way).
    static Vision visionFrom(const ModelConfig& config);
};

} // namespace tavik::vlm

#pragma once

// The settings of an idefics3 or smolvlm checkpoint (Idefics3, SmolVLM, SmolVLM2) that the
// text model and the connector need, read once from config.json. The vision tower reads
// its own block (vlm/siglip).

#include "vlm/checkpoint/model_config.h"
#include "vlm/decoder/decoder_dims.h"

#include <cstdint>
#include <vector>

namespace tavik::vlm {

struct Idefics3Config {
    // RoPE of the Llama decoder: theta, then rope_scaling "llama3" (the low frequencies
    // divided by `factor`, a smooth band between) or "linear" (every frequency divided).
    struct Rope {
        enum class Kind { None, Llama3, Linear };
        double theta = 10000.0;
        Kind kind = Kind::None;
        double factor = 1.0;
        double lowFreqFactor = 1.0;
        double highFreqFactor = 4.0;
        double originalMaxPositions = 8192.0;

        // The head_dim / 2 inverse frequencies after the scaling.
        std::vector<double> inverseFrequencies(int headDim) const;
    };
    // The decoder's sizes as every family reads them, then the Llama specifics.
    struct Text : DecoderDims {
        Rope rope;
        bool tiedEmbeddings = false;
    } text;
    int scaleFactor = 2;
    int32_t imageTokenId = 0;
    int imageSeqLen = 0; // tokens per frame, (patches per side / scaleFactor)^2

    // `patchesPerSide` is the vision tower's. Throws AppError("Checkpoint") naming a
    // missing, unknown or unusable setting.
    static Idefics3Config from(const ModelConfig& config, int patchesPerSide);
};

} // namespace tavik::vlm

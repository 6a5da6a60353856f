#pragma once

// The settings of a SigLIP vision tower, read from the `vision_config` block of
// config.json. Absent keys take the SigLIP so400m values the real checkpoints use.

#include "vlm/checkpoint/model_config.h"

namespace tavik::vlm {

struct SiglipVisionConfig {
    int hidden = 1152;
    int layers = 27;
    int heads = 16;
    int intermediate = 4304;
    int patchSize = 14;
    int imageSize = 896;
    int channels = 3;
    float eps = 1e-6f;
    bool tanhGelu = true;

    // Patches along one side of an image of `imageSize`; a remainder of pixels smaller than
    // a patch is not read (the convolution drops it).
    int patchesPerSide() const { return imageSize / patchSize; }
    int64_t patches() const { return int64_t(patchesPerSide()) * patchesPerSide(); }

    // `defaults` supplies the values of absent keys. Throws AppError("Checkpoint") for an
    // unknown activation or settings that describe no usable tower.
    static SiglipVisionConfig from(const ModelConfig& config, const SiglipVisionConfig& defaults);
    static SiglipVisionConfig from(const ModelConfig& config) { return from(config, SiglipVisionConfig()); }
};

} // namespace tavik::vlm

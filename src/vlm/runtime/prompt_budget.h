#pragma once

// What every family's loader checks before it takes a checkpoint: that the largest image
// its processor can make stays within bounds the published checkpoints stay far below,
// and that the classifier's request with that image and a whole answer fits the text
// model's positions. Settings past either would load and then never finish a photo.

#include "vlm/checkpoint/model_config.h"

#include <QString>
#include <cstdint>

namespace tavik::vlm {

// Vision patches one image may make, all its frames together: four times the 65,536 of
// the largest published processors (the Qwen families at 16 megapixels); the others make
// at most 17,408 (SmolVLM-256M, 17 frames of 1,024).
inline constexpr int64_t kMaxImagePatches = 262144;
// Tiles one image may be cut into: four times the 4 x 4 of the published idefics3 and
// smolvlm processors.
inline constexpr int64_t kMaxImageTiles = 64;

// The text model's positions: max_position_embeddings of the text settings, else
// `classDefault` (the family's configuration class's value). Throws AppError("Checkpoint")
// when the value is not positive.
int64_t textPositions(const ModelConfig& config, int64_t classDefault);

// Throws AppError("Checkpoint") naming `modelType` when the largest image makes more than
// kMaxImagePatches patches or is cut into more than kMaxImageTiles tiles.
void requireImageWithinBounds(const QString& modelType, int64_t patches, int64_t tiles = 0);

// The text the classifier sends with every image (without a folder hint).
QString classifierRequestText();

// Throws AppError("Checkpoint") naming `modelType` when `promptTokens` (the classifier's
// request with the largest image, `imageTokens` of them the image's) and the classifier's
// longest answer need more than `positions`.
void requirePromptFits(const QString& modelType, int64_t promptTokens, int64_t imageTokens, int64_t positions);

} // namespace tavik::vlm

#pragma once

// Checkpoints with a family's own layer shapes whose activations have the ranges of a
// trained model rather than of random initialisation: every product sees inputs of unit
// size, a few hidden channels of each norm's output (and of the MLP's inner activations)
// carry 20 to 100 times the rest, with the weights that read them as small as trained
// models make them, and the Gated DeltaNet layers have decays, step sizes and update
// strengths in the ranges trained Qwen3.5 checkpoints show. The fast arithmetic is judged
// on these: random weights of initialisation size hide the rounding that these ranges
// expose (8-bit codes of a group holding an outlier channel, say).

#include <QString>
#include <cstdint>

namespace tavik::test {

// Writes `target` (config.json, model.safetensors; bf16 weights, float32 A_log) with every
// tensor of the checkpoint folder `source` in its shape (a quantised source is read as the
// dense shapes it stands for) and new values drawn from `seed`.
void writeTrainedRangeCheckpoint(const QString& source, const QString& target, uint32_t seed);

} // namespace tavik::test

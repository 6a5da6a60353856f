#pragma once

// Attention where every query sees its own contiguous range of keys: a sliding window
// (the last W keys), plain causal attention, or a causal range widened over a block of
// tokens that see each other in both directions (the image tokens of a prompt). Tiled
// like attention(): a task holds the scores of one block of queries over the union of
// their ranges, so keys outside every range of the block are never read.

#include "vlm/kernels/attention.h"

#include <cstdint>

namespace tavik::vlm::kernels {

// q [L, heads, hd], k and v [S, kvHeads, hd] -> out [L, heads, hd]. Query i sees keys
// [keyBegin[i], keyEnd[i]) (0 <= begin < end <= S); scores are scaled by `scale`, then,
// when `softcap` is positive, capped as tanh(s / softcap) * softcap (Gemma 2's soft-capping).
// `shape.causal` is not read: the ranges say everything.
void rangedAttention(const float* q, const float* k, const float* v, const AttentionShape& shape, float scale,
    const int64_t* keyBegin, const int64_t* keyEnd, float* out, float softcap = 0.0f);

} // namespace tavik::vlm::kernels

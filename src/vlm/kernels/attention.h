#pragma once

// Scaled dot-product attention, tiled over blocks of queries so that a long sequence never
// needs its whole score matrix: on AVX2 and AVX-512 each task walks its keys in blocks with
// an online softmax (flash_attention.h); below them, each task holds the scores of one
// block of queries (at most 128, fewer for long sequences) for BLAS.

#include <cstdint>

namespace tavik::vlm::kernels {

struct AttentionShape {
    int64_t queries = 0; // L
    int64_t keys = 0; // S
    int heads = 0;
    int kvHeads = 0; // heads / kvHeads queries share one key-value head
    int headDim = 0;
    // Query i sits at absolute position keys - queries + i and sees keys up to it.
    bool causal = false;
    int64_t qStride = 0; // floats between query rows ([L, heads, hd] packed when heads*hd)
    int64_t kvStride = 0;
    int64_t outStride = 0;
    // The caller allows both products to round their inputs to bf16 (the vision towers,
    // whose checkpoints compute in bf16): they do so where bf16Activations() holds.
    bool bf16Inputs = false;
};

// q [L, heads, hd], k and v [S, kvHeads, hd] -> out [L, heads, hd]. A few queries (a
// decoding step) go to decodeAttention(), the rest to tiledAttention().
void attention(const float* q, const float* k, const float* v, const AttentionShape& shape, float* out);
// Blocks of queries times all their keys, on the AVX2 or AVX-512 kernels where the level
// allows and on BLAS below them.
void tiledAttention(const float* q, const float* k, const float* v, const AttentionShape& shape, float* out);

} // namespace tavik::vlm::kernels

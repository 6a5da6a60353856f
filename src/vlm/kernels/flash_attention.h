#pragma once

// Many-query attention on AVX2 and AVX-512, flash-style: each task (one head, a block of queries)
// walks the keys in blocks small enough for the first two cache levels, with a running
// maximum and sum per query (the online softmax), so no task ever holds a whole row of
// scores. The keys and values of every key-value head are laid out once per call, before
// the tasks start, and shared by all of them.

#include "vlm/kernels/attention.h"

namespace tavik::vlm::kernels {

// Heads up to this size.
constexpr int kMaxHeadDim = 512;

// Only from the AVX-512 level on; with `bf16` (denseGemmBf16Available()) both
// products round their inputs to bf16 (vdpbf16ps), otherwise everything stays in float.
void flashAttentionAvx512(
    const float* q, const float* k, const float* v, const AttentionShape& shape, bool bf16, float* out);
// The same in float with 8-lane vectors, from the AVX2 level on.
void flashAttentionAvx2(const float* q, const float* k, const float* v, const AttentionShape& shape, float* out);

} // namespace tavik::vlm::kernels

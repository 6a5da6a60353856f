#pragma once

// The pre-norm decoder layer the qwen2_vl, qwen2_5_vl, qwen3_vl and gemma3 decoders share:
//   x = N_in(h); q, k, v (optionally with biases); optional RMSNorm of each head of q and
//   k; rotation by the given tables; grouped-query attention over the cache; o_proj;
//   optionally N_attn_out of that; h += it;
//   x = N_mlp(h); the gated MLP; optionally N_mlp_out of that; h += it.
// The families differ only in which norms and biases they have, the MLP's activation and
// how the queries see the keys (causal by default; Gemma's windows are a hook).

#include "vlm/checkpoint/weight_reader.h"
#include "vlm/decoder/gated_mlp.h"
#include "vlm/decoder/key_value_cache.h"
#include "vlm/kernels/attention.h"
#include "vlm/kernels/scratch_buffer.h"

#include <functional>
#include <optional>

namespace tavik::vlm {

struct DecoderLayerShape {
    int64_t hidden = 0;
    int heads = 0;
    int kvHeads = 0; // heads / kvHeads queries share one key-value head
    int headDim = 0;
    int64_t intermediate = 0;
    MlpActivation activation = MlpActivation::Silu;

    int64_t qDim() const { return int64_t(heads) * headDim; }
    int64_t kvDim() const { return int64_t(kvHeads) * headDim; }
};

struct DecoderLayerWeights {
    kernels::NormWeights inputNorm, mlpNorm;
    std::optional<kernels::NormWeights> qNorm, kNorm; // per head, before the rotation
    std::optional<kernels::NormWeights> attentionOutNorm, mlpOutNorm; // on each half's output
    kernels::Linear q, k, v, o;
    GatedMlp mlp;

    // `<prefix>.self_attn.{q,k,v,o}_proj` (q, k and v with `qkvBias`) and `<prefix>.mlp`;
    // the norms are the family's to read (before these, so that a short checkpoint is
    // reported by its first missing tensor).
    void loadProjections(
        const WeightReader& weights, const QString& prefix, const DecoderLayerShape& shape, bool qkvBias);
    // Bytes of weights one decoded token reads.
    size_t decodeBytes() const;
};

// Attention of q [rows, qDim] over the layer's keys and values [past + rows, kvDim] into
// out [rows, qDim]; the shape is causal over the whole cache.
using AttentionFunction = std::function<void(
    const float* q, const float* keys, const float* values, const kernels::AttentionShape& shape, float* out)>;

// The buffers of one layer step, kept for the next layer and the next call. A model runs
// one sequence at a time, so one set serves every call.
struct DecoderScratch {
    kernels::ScratchBuffer x, q, attended, gate, up;
};

// Runs layer `index` over `rows` new positions of hidden [rows, hidden], appending their
// keys and values to the cache (whose length it leaves alone). cos and sin are the
// rotation tables [rows, headDim]; `attend` replaces causal attention when set.
void runDecoderLayer(const DecoderLayerWeights& layer, const DecoderLayerShape& shape, int index, float* hidden,
    int64_t rows, const float* cos, const float* sin, KeyValueCache& cache, DecoderScratch& scratch,
    const AttentionFunction& attend = {});

} // namespace tavik::vlm

/*
 * Loads a layer's four attention projections and gated MLP, counts the weight bytes a decoded
 * token reads, and runs one pre-norm layer step. The attention half writes its keys and values
 * straight into the cache and adds its output to hidden, then the MLP half does the same from a
 * fresh norm.
 */
#include "vlm/decoder/decoder_layer.h"

#include "vlm/decoder/attention_projections.h"

namespace tavik::vlm {

void DecoderLayerWeights::loadProjections(
    const WeightReader& weights, const QString& prefix, const DecoderLayerShape& shape, bool qkvBias)
{
    const int64_t d = shape.hidden;
    q = weights.linear(prefix + QStringLiteral(".self_attn.q_proj"), shape.qDim(), d, qkvBias);
    k = weights.linear(prefix + QStringLiteral(".self_attn.k_proj"), shape.kvDim(), d, qkvBias);
    v = weights.linear(prefix + QStringLiteral(".self_attn.v_proj"), shape.kvDim(), d, qkvBias);
    o = weights.linear(prefix + QStringLiteral(".self_attn.o_proj"), d, shape.qDim(), false);
    mlp = GatedMlp::load(weights, prefix + QStringLiteral(".mlp"), d, shape.intermediate);
}

size_t DecoderLayerWeights::decodeBytes() const
{
    // Only the projections' and the MLP's weight bytes are summed; the norm weights are left out.
    return q.weightBytes() + k.weightBytes() + v.weightBytes() + o.weightBytes() + mlp.decodeBytes();
}

void runDecoderLayer(const DecoderLayerWeights& l, const DecoderLayerShape& s, int index, float* hidden, int64_t rows,
    const float* cos, const float* sin, KeyValueCache& cache, DecoderScratch& scratch, const AttentionFunction& attend)
{
    const int64_t d = s.hidden;
    const int hd = s.headDim;
    const int64_t qDim = s.qDim(), kvDim = s.kvDim();
    // These are the positions already cached; the new rows land after them, and the length itself
    // is left for the caller to advance.
    const int64_t past = cache.length;
    float* x = scratch.x.get(size_t(rows * d));
    kernels::rmsNorm(hidden, rows, d, l.inputNorm, x);
    float* q = scratch.q.get(size_t(rows * qDim));
    // k and v point into the cache, so the key norm and the rotation below change the cached keys
    // in place.
    const auto [k, v] = cache.append(index, rows, kvDim);
    projectQkv(l.q, l.k, l.v, x, rows, q, k, v);
    if (l.qNorm)
        kernels::rmsNorm(q, rows * s.heads, hd, *l.qNorm, q);
    if (l.kNorm)
        kernels::rmsNorm(k, rows * s.kvHeads, hd, *l.kNorm, k);
    kernels::applyRotary(q, rows, s.heads, hd, qDim, cos, sin);
    kernels::applyRotary(k, rows, s.kvHeads, hd, kvDim, cos, sin);

    float* attended = scratch.attended.get(size_t(rows * qDim));
    // Queries are the rows new positions and keys are all past + rows; a step with rows 1 after 10
    // cached positions attends over 11.
    const kernels::AttentionShape shape { rows, past + rows, s.heads, s.kvHeads, hd, true, qDim, kvDim, qDim };
    const float* keys = cache.keys[size_t(index)].data();
    const float* values = cache.values[size_t(index)].data();
    if (attend)
        attend(q, keys, values, shape, attended);
    else
        kernels::attention(q, keys, values, shape, attended);
    // The normed input in x is no longer needed, so o_proj's output reuses that buffer.
    l.o.forward(attended, rows, x);
    if (l.attentionOutNorm)
        kernels::rmsNorm(x, rows, d, *l.attentionOutNorm, x);
    kernels::addInPlace(hidden, x, rows * d);

    kernels::rmsNorm(hidden, rows, d, l.mlpNorm, x);
    const size_t mlp = size_t(rows * s.intermediate);
    // x is both input and output: the gate and up products read it before down writes over it.
    l.mlp.forward(x, rows, x, s.activation, scratch.gate.get(mlp), scratch.up.get(mlp));
    if (l.mlpOutNorm)
        kernels::rmsNorm(x, rows, d, *l.mlpOutNorm, x);
    kernels::addInPlace(hidden, x, rows * d);
}

} // namespace tavik::vlm

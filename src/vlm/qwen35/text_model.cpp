/*
 * Builds the qwen3_5 decoder from checkpoint tensors and runs new positions through it. The
 * constructor first decides whether the norm weights are zero-centred, then reads for each layer
 * its two norms, a GatedAttention or a GatedDeltaNet as fullAttention says, and the MLP the
 * factory makes. newCache gives every layer a key-value slot and each DeltaNet layer its recurrent
 * state. forward builds the rotary tables once, runs each layer through runLayerStack and only
 * then advances the cache's length. The scratch buffers m_x and m_y are shared by all layers and
 * calls, so two calls on one model at once would write the same rows.
 */
#include "vlm/qwen35/text_model.h"

#include "vlm/decoder/layer_stack.h"
#include "vlm/kernels/ops.h"

namespace tavik::vlm {

namespace {

QString layerName(int i, const char* rest)
{
    // For example, layerName(3, "mlp") gives "language_model.model.layers.3.mlp".
    return QStringLiteral("language_model.model.layers.%1.%2").arg(i).arg(rest);
}

// MLX conversions store every RMSNorm weight of the decoder (the DeltaNet's gated norm
// apart) as the plain multiplier; Hugging Face checkpoints keep them zero-centred, to be
// used as 1 + w. Those are the ones named "model.language_model." or with the convolution
// kernel stored [C, 1, K].
bool zeroCentredNorms(const Qwen35Config::Text& c, const Qwen3VLWeightReader& weights)
{
    // Without the embedding under "language_model.model." the checkpoint is taken as zero-centred.
    if (!weights.weights()->contains(QStringLiteral("language_model.model.embed_tokens.weight")))
        return true;
    // Only the first DeltaNet layer is looked at: the loop returns there. With convKernel 4, a
    // kernel of shape [C, 1, 4] means zero-centred, while [C, 4, 1], a rank-2 kernel or none means
    // plain multipliers.
    for (int i = 0; i < c.layers; ++i) {
        if (c.fullAttention[size_t(i)])
            continue;
        const auto conv = weights.find(layerName(i, "linear_attn.conv1d.weight"));
        return conv && c.convKernel > 1 && conv->rank() == 3 && conv->dim(1) == 1 && conv->dim(2) == c.convKernel;
    }
    // With no DeltaNet layer at all, the norms are read as plain multipliers.
    return false;
}

} // namespace

Qwen35TextModel::Qwen35TextModel(
    const Qwen35Config& config, const Qwen3VLWeightReader& weights, const Qwen35FeedForwardFactory& feedForward)
    : m_config(config.text)
{
    const auto& c = m_config;
    const int64_t d = c.hidden;
    // The choice applies to every norm read here and to the attention layers; the DeltaNet is not
    // given it.
    const bool shifted = zeroCentredNorms(c, weights);
    for (int i = 0; i < c.layers; ++i) {
        Layer l;
        l.inputNorm = readNorm(weights, layerName(i, "input_layernorm"), d, c.eps, shifted);
        l.postNorm = readNorm(weights, layerName(i, "post_attention_layernorm"), d, c.eps, shifted);
        // fullAttention is indexed for every layer, so it must hold at least `layers` entries.
        if (c.fullAttention[size_t(i)])
            l.attention = std::make_unique<GatedAttention>(c, weights, layerName(i, "self_attn"), shifted);
        else
            l.deltaNet = std::make_unique<GatedDeltaNet>(c, weights, layerName(i, "linear_attn"));
        // The layer index lets an expert factory give some layers a dense MLP instead.
        l.mlp = feedForward(c, weights, layerName(i, "mlp"), i);
        m_layers.push_back(std::move(l));
    }
    m_norm = readNorm(weights, QStringLiteral("language_model.model.norm"), d, c.eps, shifted);
    m_ends = EmbeddingHead::load(weights, c.vocab, d, c.tiedEmbeddings);
}

HybridCache Qwen35TextModel::newCache() const
{
    HybridCache cache;
    // HybridCache extends KeyValueCache; the base part gets one key and value slot per layer,
    // DeltaNet layers included, so cache.keys[index] lines up with the layer index.
    static_cast<KeyValueCache&>(cache) = KeyValueCache::forLayers(m_layers.size());
    // Attention layers keep a default state; only DeltaNet layers get a real one.
    cache.states.resize(m_layers.size());
    for (size_t i = 0; i < m_layers.size(); ++i)
        if (m_layers[i].deltaNet)
            cache.states[i] = m_layers[i].deltaNet->newState();
    return cache;
}

size_t Qwen35TextModel::decodeBytes() const
{
    size_t bytes = m_ends.headBytes();
    for (const Layer& l : m_layers) {
        // Each layer holds exactly one of the two mixers, as the constructor builds it, so this
        // never reads a null attention.
        bytes += l.deltaNet ? l.deltaNet->decodeBytes() : l.attention->decodeBytes();
        bytes += l.mlp->decodeBytes();
    }
    return bytes;
}

void Qwen35TextModel::embed(const std::vector<int32_t>& tokens, float* out) const
{
    m_ends.embed(tokens, out);
}

void Qwen35TextModel::rotaryTables(
    const MRopePositions& positions, int64_t rows, std::vector<float>& cos, std::vector<float>& sin) const
{
    const auto& c = m_config;
    // The tables cover the first `rows` positions of `positions`, starting at offset 0.
    mropeTables(positions, 0, rows, c.rotaryDim, c.ropeTheta, c.mropeSection, c.mropeInterleaved, cos, sin);
}

void Qwen35TextModel::forwardLayer(int index, std::vector<float>& hidden, int64_t rows, const std::vector<float>& cos,
    const std::vector<float>& sin, HybridCache& cache, const TensorObserver* observer) const
{
    const Layer& l = m_layers[size_t(index)];
    const int64_t d = m_config.hidden;
    const std::string name = "layer" + std::to_string(index);
    // Both buffers hold rows × hidden floats and are reused across layers and calls.
    float* x = m_x.get(size_t(rows * d));
    float* y = m_y.get(size_t(rows * d));
    // Pre-norm: the mixer reads a normed copy in x while hidden stays the residual stream.
    kernels::rmsNorm(hidden.data(), rows, d, l.inputNorm, x);
    if (l.deltaNet)
        l.deltaNet->forward(x, rows, cache.states[size_t(index)], y, observer, name);
    else
        l.attention->forward(
            x, rows, cache.keys[size_t(index)], cache.values[size_t(index)], cache.length, cos, sin, y, observer, name);
    observe(observer, "mixer_out_" + std::to_string(index), y, rows, d);
    kernels::addInPlace(hidden.data(), y, rows * d);
    // x is free once the mixer has written y, so it takes the MLP's normed input.
    kernels::rmsNorm(hidden.data(), rows, d, l.postNorm, x);
    l.mlp->forward(x, rows, y, observer, std::to_string(index));
    kernels::addInPlace(hidden.data(), y, rows * d);
}

void Qwen35TextModel::forward(std::vector<float>& hidden, int64_t rows, const MRopePositions& positions,
    HybridCache& cache, std::stop_token stop, const TensorObserver* observer) const
{
    std::vector<float> cos, sin;
    // Built once and shared by every attention layer of this pass.
    rotaryTables(positions, rows, cos, sin);
    runLayerStack(int(m_layers.size()), hidden.data(), rows, m_config.hidden, m_norm, stop, observer,
        [&](int i) { forwardLayer(i, hidden, rows, cos, sin, cache, observer); });
    // Advanced once for the whole stack, so each attention layer saw the same starting length.
    cache.length += rows;
}

void Qwen35TextModel::logits(const float* hidden, int64_t rows, float* out) const
{
    m_ends.logits(hidden, rows, out);
}

} // namespace tavik::vlm

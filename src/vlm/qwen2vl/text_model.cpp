/*
 * Builds the Qwen2 decoder on AttentionDecoder with a SiLU MLP, loading each layer's bias-free
 * norms, the final norm and the embedding head. forward runs a batch of new positions through
 * every layer against one cache.
 */
#include "vlm/qwen2vl/text_model.h"

#include "vlm/decoder/layer_stack.h"

namespace tavik::vlm {

Qwen2TextModel::Qwen2TextModel(const Qwen2VLConfig::Text& config, const Qwen3VLWeightReader& weights)
    : AttentionDecoder(
        { config.hidden, config.heads, config.kvHeads, config.headDim, config.intermediate, MlpActivation::Silu },
        config.vocab)
    , m_config(config)
{
    const auto& c = m_config;
    loadLayers(weights, c.layers, true, [&](DecoderLayerWeights& l, const QString& p) {
        l.inputNorm = weights.norm(p + QStringLiteral(".input_layernorm"), c.hidden, false, c.eps);
        l.mlpNorm = weights.norm(p + QStringLiteral(".post_attention_layernorm"), c.hidden, false, c.eps);
    });
    m_norm = weights.norm(QStringLiteral("language_model.model.norm"), c.hidden, false, c.eps);
    m_ends = EmbeddingHead::load(weights, c.vocab, c.hidden, c.tiedEmbeddings);
}

void Qwen2TextModel::forward(std::vector<float>& hidden, int64_t rows, const MRopePositions& positions, Cache& cache,
    std::stop_token stop, const TensorObserver* observer) const
{
    const auto& c = m_config;
    std::vector<float> cos, sin;
    // The rotary tables for the `rows` positions, taken from the start of `positions`, are built
    // once and shared by every layer.
    mropeTables(positions, 0, rows, c.headDim, c.ropeTheta, c.mropeSection, false, cos, sin);
    runLayerStack(layerCount(), hidden.data(), rows, c.hidden, m_norm, stop, observer,
        [&](int i) { runLayer(i, hidden, rows, cos.data(), sin.data(), cache); });
    // The length is advanced only after all layers, so each layer sees the same starting length
    // for the new rows.
    cache.length += rows;
}

} // namespace tavik::vlm

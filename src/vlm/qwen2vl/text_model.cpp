#include "vlm/qwen2vl/text_model.h"

#include "vlm/decoder/layer_stack.h"

namespace tavik::vlm {

Qwen2TextModel::Qwen2TextModel(const Qwen2VLConfig::Text& config, const Qwen3VLWeightReader& weights)
    : m_config(config)
{
    const auto& c = m_config;
    m_shape = { c.hidden, c.heads, c.kvHeads, c.headDim, c.intermediate, MlpActivation::Silu };
    for (int i = 0; i < c.layers; ++i) {
        const QString p = QStringLiteral("language_model.model.layers.%1").arg(i);
        DecoderLayerWeights l;
        l.inputNorm = weights.norm(p + QStringLiteral(".input_layernorm"), c.hidden, false, c.eps);
        l.mlpNorm = weights.norm(p + QStringLiteral(".post_attention_layernorm"), c.hidden, false, c.eps);
        l.loadProjections(weights, p, m_shape, true);
        m_layers.push_back(std::move(l));
    }
    m_norm = weights.norm(QStringLiteral("language_model.model.norm"), c.hidden, false, c.eps);
    m_ends = EmbeddingHead::load(weights, c.vocab, c.hidden, c.tiedEmbeddings);
}

Qwen2TextModel::Cache Qwen2TextModel::newCache() const
{
    return KeyValueCache::forLayers(m_layers.size());
}

size_t Qwen2TextModel::decodeBytes() const
{
    size_t bytes = m_ends.headBytes();
    for (const DecoderLayerWeights& l : m_layers)
        bytes += l.decodeBytes();
    return bytes;
}

void Qwen2TextModel::embed(const std::vector<int32_t>& tokens, float* out) const
{
    m_ends.embed(tokens, out);
}

void Qwen2TextModel::forward(std::vector<float>& hidden, int64_t rows, const MRopePositions& positions, Cache& cache,
    std::stop_token stop, const TensorObserver* observer) const
{
    const auto& c = m_config;
    std::vector<float> cos, sin;
    mropeTables(positions, 0, rows, c.headDim, c.ropeTheta, c.mropeSection, false, cos, sin);
    runLayerStack(int(m_layers.size()), hidden.data(), rows, c.hidden, m_norm, stop, observer, [&](int i) {
        runDecoderLayer(m_layers[size_t(i)], m_shape, i, hidden.data(), rows, cos.data(), sin.data(), cache, m_scratch);
    });
    cache.length += rows;
}

void Qwen2TextModel::logits(const float* hidden, int64_t rows, float* out) const
{
    m_ends.logits(hidden, rows, out);
}

} // namespace tavik::vlm

#include "vlm/qwen3vl/text_model.h"

#include "vlm/decoder/layer_stack.h"

namespace tavik::vlm {

Qwen3VLTextModel::Qwen3VLTextModel(const Qwen3VLConfig& config, const Qwen3VLWeightReader& weights)
    : m_config(config.text)
{
    const auto& c = m_config;
    m_shape = { c.hidden, c.heads, c.kvHeads, c.headDim, c.intermediate, MlpActivation::Silu };
    for (int i = 0; i < c.layers; ++i) {
        const QString p = QStringLiteral("language_model.model.layers.%1").arg(i);
        DecoderLayerWeights l;
        l.inputNorm = weights.norm(p + QStringLiteral(".input_layernorm"), c.hidden, false, c.eps);
        l.mlpNorm = weights.norm(p + QStringLiteral(".post_attention_layernorm"), c.hidden, false, c.eps);
        l.qNorm = weights.norm(p + QStringLiteral(".self_attn.q_norm"), c.headDim, false, c.eps);
        l.kNorm = weights.norm(p + QStringLiteral(".self_attn.k_norm"), c.headDim, false, c.eps);
        l.loadProjections(weights, p, m_shape, false);
        m_layers.push_back(std::move(l));
    }
    m_norm = weights.norm(QStringLiteral("language_model.model.norm"), c.hidden, false, c.eps);
    m_ends = EmbeddingHead::load(weights, c.vocab, c.hidden, c.tiedEmbeddings);
}

Qwen3VLTextModel::Cache Qwen3VLTextModel::newCache() const
{
    return KeyValueCache::forLayers(m_layers.size());
}

size_t Qwen3VLTextModel::decodeBytes() const
{
    size_t bytes = m_ends.headBytes();
    for (const DecoderLayerWeights& l : m_layers)
        bytes += l.decodeBytes();
    return bytes;
}

void Qwen3VLTextModel::embed(const std::vector<int32_t>& tokens, float* out) const
{
    m_ends.embed(tokens, out);
}

void Qwen3VLTextModel::forward(std::vector<float>& hidden, int64_t rows, const MRopePositions& positions, Cache& cache,
    const Deepstack* deepstack, std::stop_token stop, const TensorObserver* observer) const
{
    const auto& c = m_config;
    const int64_t d = c.hidden;
    std::vector<float> cos, sin;
    mropeTables(positions, 0, rows, c.headDim, c.ropeTheta, c.mropeSection, c.mropeInterleaved, cos, sin);
    runLayerStack(int(m_layers.size()), hidden.data(), rows, d, m_norm, stop, observer, [&](int i) {
        runDecoderLayer(m_layers[size_t(i)], m_shape, i, hidden.data(), rows, cos.data(), sin.data(), cache, m_scratch);
        // Feature i of the tower's earlier blocks joins the image positions after layer i.
        if (deepstack && deepstack->features && size_t(i) < deepstack->features->size()) {
            const std::vector<float>& feature = (*deepstack->features)[size_t(i)];
            for (size_t r = 0; r < deepstack->rows.size(); ++r)
                kernels::addInPlace(hidden.data() + deepstack->rows[r] * d, feature.data() + int64_t(r) * d, d);
        }
    });
    cache.length += rows;
}

void Qwen3VLTextModel::logits(const float* hidden, int64_t rows, float* out) const
{
    m_ends.logits(hidden, rows, out);
}

} // namespace tavik::vlm

/*
 * Builds the qwen3_vl decoder over the shared attention decoder and runs new positions through it.
 * The constructor adds each layer's four norms, the final norm and the head to the shared layer
 * loading; forward builds the M-RoPE tables for the new rows, runs each layer against the cache,
 * adds deepstack features at the image rows after the matching layers, and then grows the cache
 * length.
 */
#include "vlm/qwen3vl/text_model.h"

#include "vlm/decoder/layer_stack.h"

namespace tavik::vlm {

Qwen3VLTextModel::Qwen3VLTextModel(const Qwen3VLConfig& config, const Qwen3VLWeightReader& weights)
    : AttentionDecoder({ config.text.hidden, config.text.heads, config.text.kvHeads, config.text.headDim,
                           config.text.intermediate, MlpActivation::Silu },
        config.text.vocab)
    , m_config(config.text)
{
    const auto& c = m_config;
    loadLayers(weights, c.layers, false, [&](DecoderLayerWeights& l, const QString& p) {
        l.inputNorm = weights.norm(p + QStringLiteral(".input_layernorm"), c.hidden, false, c.eps);
        l.mlpNorm = weights.norm(p + QStringLiteral(".post_attention_layernorm"), c.hidden, false, c.eps);
        // q_norm and k_norm are sized headDim rather than hidden.
        l.qNorm = weights.norm(p + QStringLiteral(".self_attn.q_norm"), c.headDim, false, c.eps);
        l.kNorm = weights.norm(p + QStringLiteral(".self_attn.k_norm"), c.headDim, false, c.eps);
    });
    m_norm = weights.norm(QStringLiteral("language_model.model.norm"), c.hidden, false, c.eps);
    m_ends = EmbeddingHead::load(weights, c.vocab, c.hidden, c.tiedEmbeddings);
}

void Qwen3VLTextModel::forward(std::vector<float>& hidden, int64_t rows, const MRopePositions& positions, Cache& cache,
    const Deepstack* deepstack, std::stop_token stop, const TensorObserver* observer) const
{
    const auto& c = m_config;
    const int64_t d = c.hidden;
    std::vector<float> cos, sin;
    mropeTables(positions, 0, rows, c.headDim, c.ropeTheta, c.mropeSection, c.mropeInterleaved, cos, sin);
    runLayerStack(layerCount(), hidden.data(), rows, d, m_norm, stop, observer, [&](int i) {
        runLayer(i, hidden, rows, cos.data(), sin.data(), cache);
        // Feature i of the tower's earlier blocks joins the image positions after layer i.
        if (deepstack && deepstack->features && size_t(i) < deepstack->features->size()) {
            const std::vector<float>& feature = (*deepstack->features)[size_t(i)];
            // Feature row r goes to hidden row rows[r], in prompt order, so the image rows and the
            // feature rows pair one to one.
            for (size_t r = 0; r < deepstack->rows.size(); ++r)
                kernels::addInPlace(hidden.data() + deepstack->rows[r] * d, feature.data() + int64_t(r) * d, d);
        }
    });
    // Grown once after the whole stack; if stop cancels between layers the exception skips this
    // line and the length is left as it was.
    cache.length += rows;
}

} // namespace tavik::vlm

/*
 * Builds the idefics3 text decoder from checkpoint weights and runs new positions through it. The
 * constructor gives the layer shape to AttentionDecoder, works out the RoPE inverse frequencies
 * once, and loads each layer's two RMSNorms, the final norm and the embedding head. forward builds
 * cos and sin tables for absolute positions starting at cache.length, runs the layer stack, then
 * advances the cache length, so successive calls must bring positions in sequence order.
 */
#include "vlm/idefics3/text_model.h"

#include "vlm/decoder/layer_stack.h"

#include <cmath>

namespace tavik::vlm {

Idefics3TextModel::Idefics3TextModel(const Idefics3Config::Text& config, const WeightReader& weights)
    : AttentionDecoder(
        { config.hidden, config.heads, config.kvHeads, config.headDim, config.intermediate, MlpActivation::Silu },
        config.vocab)
    , m_config(config)
    , m_inverseFrequencies(config.rope.inverseFrequencies(config.headDim))
{
    const auto& c = m_config;
    // The callback fills in the two RMSNorms of each layer, named under that layer's prefix p.
    loadLayers(weights, c.layers, false, [&](DecoderLayerWeights& l, const QString& p) {
        l.inputNorm = weights.norm(p + QStringLiteral(".input_layernorm"), c.hidden, false, c.eps);
        l.mlpNorm = weights.norm(p + QStringLiteral(".post_attention_layernorm"), c.hidden, false, c.eps);
    });
    m_norm = weights.norm(QStringLiteral("language_model.model.norm"), c.hidden, false, c.eps);
    m_ends = EmbeddingHead::load(weights, c.vocab, c.hidden, c.tiedEmbeddings);
}

void Idefics3TextModel::forward(
    std::vector<float>& hidden, int64_t rows, Cache& cache, std::stop_token stop, const TensorObserver* observer) const
{
    const auto& c = m_config;
    const int hd = c.headDim, half = hd / 2;
    // rotate_half tables: frequency i turns dimensions i and i + hd / 2.
    std::vector<float> cos(size_t(rows * hd)), sin(cos.size());
    for (int64_t r = 0; r < rows; ++r)
        for (int i = 0; i < half; ++i) {
            // Positions continue from what the cache already holds: with 10 cached positions, the
            // first new row is at position 10.
            const double angle = double(cache.length + r) * m_inverseFrequencies[size_t(i)];
            const float co = float(std::cos(angle)), si = float(std::sin(angle));
            // Both halves get the same value because rotate_half pairs dimension i with dimension
            // i + half.
            cos[size_t(r * hd + i)] = cos[size_t(r * hd + i + half)] = co;
            sin[size_t(r * hd + i)] = sin[size_t(r * hd + i + half)] = si;
        }
    runLayerStack(layerCount(), hidden.data(), rows, c.hidden, m_norm, stop, observer,
        [&](int i) { runLayer(i, hidden, rows, cos.data(), sin.data(), cache); });
    // If runLayerStack throws on cancellation, this line is skipped and the length stays as it
    // was.
    cache.length += rows;
}

} // namespace tavik::vlm

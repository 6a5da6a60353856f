/*
 * Base of the decoder families: it owns the layer list and the shared scratch buffers, loads
 * layers in index order and runs them one at a time. The scratch is mutable, so runLayer can stay
 * const while it reuses the buffers.
 */
#include "vlm/decoder/attention_decoder.h"

namespace tavik::vlm {

AttentionDecoder::AttentionDecoder(const DecoderLayerShape& shape, int vocab)
    : m_shape(shape)
    , m_vocab(vocab)
{
}

size_t AttentionDecoder::decodeBytes() const
{
    // The head's bytes plus those of every loaded layer.
    size_t bytes = m_ends.headBytes();
    for (const DecoderLayerWeights& l : m_layers)
        bytes += l.decodeBytes();
    return bytes;
}

void AttentionDecoder::loadLayers(const WeightReader& weights, int count, bool qkvBias,
    const std::function<void(DecoderLayerWeights& layer, const QString& prefix)>& readNorms)
{
    for (int i = 0; i < count; ++i) {
        const QString prefix = QStringLiteral("language_model.model.layers.%1").arg(i);
        DecoderLayerWeights l;
        // The family's norms are read first, then the shared projections. Layers are appended in
        // index order, so m_layers[i] is layer i, which runLayer depends on.
        readNorms(l, prefix);
        l.loadProjections(weights, prefix, m_shape, qkvBias);
        m_layers.push_back(std::move(l));
    }
}

void AttentionDecoder::runLayer(int index, std::vector<float>& hidden, int64_t rows, const float* cos, const float* sin,
    Cache& cache, const AttentionFunction& attend) const
{
    // index picks both the layer's weights and its slot in the cache.
    runDecoderLayer(m_layers[size_t(index)], m_shape, index, hidden.data(), rows, cos, sin, cache, m_scratch, attend);
}

} // namespace tavik::vlm

#pragma once

// A decoder whose layers are all the shared pre-norm attention layer, over one key-value
// cache: what the qwen2_vl, qwen3_vl and gemma3 language models have in common (their
// layers, the ends, the cache, the buffers). Each family reads its own norms, computes
// its own rotation tables and drives the layers in its forward().

#include "vlm/decoder/decoder_layer.h"
#include "vlm/decoder/embedding_head.h"

#include <functional>
#include <vector>

namespace tavik::vlm {

class AttentionDecoder {
public:
    // Keys and values of every layer, [length, kvHeads * headDim] each.
    using Cache = KeyValueCache;

    Cache newCache() const { return KeyValueCache::forLayers(m_layers.size()); }
    // The embeddings of `tokens` (times the family's scale) into out [tokens, hidden].
    void embed(const std::vector<int32_t>& tokens, float* out) const { m_ends.embed(tokens, out, m_embedScale); }
    // Scores [rows, vocab] of final-normed hidden states.
    void logits(const float* hidden, int64_t rows, float* out) const { m_ends.logits(hidden, rows, out); }

    int hidden() const { return int(m_shape.hidden); }
    int vocab() const { return m_vocab; }
    // Bytes of weights one decoded token reads (the layers and the head).
    size_t decodeBytes() const;

protected:
    AttentionDecoder(const DecoderLayerShape& shape, int vocab);

    // Layers 0 .. count - 1 under "language_model.model.layers.N": `readNorms` fills the
    // norms of each from its prefix, then the projections and the MLP are read.
    void loadLayers(const WeightReader& weights, int count, bool qkvBias,
        const std::function<void(DecoderLayerWeights& layer, const QString& prefix)>& readNorms);
    // Layer `index` over `rows` new positions (see runDecoderLayer).
    void runLayer(int index, std::vector<float>& hidden, int64_t rows, const float* cos, const float* sin, Cache& cache,
        const AttentionFunction& attend = {}) const;
    int layerCount() const { return int(m_layers.size()); }

    DecoderLayerShape m_shape;
    kernels::NormWeights m_norm; // the final one
    EmbeddingHead m_ends;
    float m_embedScale = 1.0f;

private:
    int m_vocab = 0;
    std::vector<DecoderLayerWeights> m_layers;
    mutable DecoderScratch m_scratch;
};

} // namespace tavik::vlm

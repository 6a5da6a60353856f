#pragma once

// The qwen3_5 language model: token embeddings, the hybrid stack of pre-norm layers (a
// Gated DeltaNet or a gated full-attention token mixer, then the MLP the factory builds),
// the final norm and the (tied) head, over a cache that keeps keys and values for the
// attention layers and the recurrent state for the DeltaNet layers.

#include "vlm/decoder/embedding_head.h"
#include "vlm/kernels/scratch_buffer.h"
#include "vlm/qwen35/feed_forward.h"
#include "vlm/qwen35/gated_attention.h"
#include "vlm/qwen35/gated_deltanet.h"
#include "vlm/qwen35/hybrid_cache.h"
#include "vlm/qwen35/qwen35_config.h"
#include "vlm/qwen3vl/mrope_positions.h"

#include <memory>
#include <stop_token>
#include <vector>

namespace tavik::vlm {

class Qwen35TextModel {
public:
    Qwen35TextModel(
        const Qwen35Config& config, const Qwen3VLWeightReader& weights, const Qwen35FeedForwardFactory& feedForward);

    HybridCache newCache() const;
    // The embeddings of `tokens` into out [tokens, hidden].
    void embed(const std::vector<int32_t>& tokens, float* out) const;
    // Runs `rows` new positions (hidden [rows, hidden], replaced by the final-normed
    // states) through every layer, appending them to `cache`. Throws CancelledError
    // between layers once `stop` is requested.
    void forward(std::vector<float>& hidden, int64_t rows, const MRopePositions& positions, HybridCache& cache,
        std::stop_token stop, const TensorObserver* observer = nullptr) const;
    // One layer on its own (the cache's length is not advanced): cos and sin from
    // rotaryTables for the same rows.
    void forwardLayer(int index, std::vector<float>& hidden, int64_t rows, const std::vector<float>& cos,
        const std::vector<float>& sin, HybridCache& cache, const TensorObserver* observer = nullptr) const;
    void rotaryTables(
        const MRopePositions& positions, int64_t rows, std::vector<float>& cos, std::vector<float>& sin) const;
    // Scores [rows, vocab] of final-normed hidden states.
    void logits(const float* hidden, int64_t rows, float* out) const;

    int hidden() const { return m_config.hidden; }
    int vocab() const { return m_config.vocab; }
    int layers() const { return int(m_layers.size()); }
    // Bytes of weights one decoded token reads (the layers and the head).
    size_t decodeBytes() const;

private:
    struct Layer {
        kernels::NormWeights inputNorm, postNorm;
        std::unique_ptr<GatedDeltaNet> deltaNet;
        std::unique_ptr<GatedAttention> attention;
        std::unique_ptr<Qwen35FeedForward> mlp;
    };

    Qwen35Config::Text m_config;
    std::vector<Layer> m_layers;
    kernels::NormWeights m_norm;
    EmbeddingHead m_ends;
    // The layers' input and output rows, kept from one layer and pass to the next.
    mutable kernels::ScratchBuffer m_x, m_y;
};

} // namespace tavik::vlm

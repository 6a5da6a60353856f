#pragma once

// The decoder of the Qwen2-VL and Qwen2.5-VL families: token embeddings, decoder layers
// (q/k/v projections with biases, grouped-query attention with chunked M-RoPE, SwiGLU),
// the final norm and the (tied) head, over a key-value cache without size limit.

#include "vlm/qwen2vl/qwen2vl_config.h"
#include "vlm/qwen3vl/mrope_positions.h"
#include "vlm/qwen3vl/tensor_observer.h"
#include "vlm/qwen3vl/weight_reader.h"

#include <stop_token>
#include <vector>

namespace tavik::vlm {

class Qwen2TextModel {
public:
    Qwen2TextModel(const Qwen2VLConfig::Text& config, const Qwen3VLWeightReader& weights);

    // Keys and values of every layer, [length, kvHeads * headDim] each.
    struct Cache {
        std::vector<std::vector<float>> keys;
        std::vector<std::vector<float>> values;
        int64_t length = 0;
    };

    Cache newCache() const;
    // The embeddings of `tokens` into out [tokens, hidden].
    void embed(const std::vector<int32_t>& tokens, float* out) const;
    // Runs `rows` new positions (hidden [rows, hidden], replaced by the final-normed states)
    // through every layer, appending them to `cache`. Throws CancelledError between layers
    // once `stop` is requested.
    void forward(std::vector<float>& hidden, int64_t rows, const MRopePositions& positions, Cache& cache,
        std::stop_token stop, const TensorObserver* observer = nullptr) const;
    // Scores [rows, vocab] of final-normed hidden states.
    void logits(const float* hidden, int64_t rows, float* out) const;

    int hidden() const { return m_config.hidden; }
    int vocab() const { return m_config.vocab; }
    // Bytes of weights one decoded token reads (the layers and the head).
    size_t decodeBytes() const;

private:
    struct Layer {
        kernels::NormWeights inputNorm, postNorm;
        kernels::Linear q, k, v, o, gate, up, down;
    };
    void runLayer(const Layer& layer, int index, std::vector<float>& hidden, int64_t rows,
        const std::vector<float>& cos, const std::vector<float>& sin, Cache& cache) const;

    Qwen2VLConfig::Text m_config;
    std::vector<Layer> m_layers;
    kernels::NormWeights m_norm;
    kernels::Linear m_embedding; // [vocab, hidden]
    kernels::Linear m_head; // the embedding again when tied
};

} // namespace tavik::vlm

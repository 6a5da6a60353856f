#pragma once

// The Llama decoder of idefics3 and smolvlm: unscaled token embeddings, pre-norm layers
// (plain RMSNorm, grouped-query attention with RoPE at positions 0.., SiLU-gated MLP, no
// biases), causal attention over the whole sequence, images included, then the final norm
// and the head.

#include "vlm/decoder/attention_decoder.h"
#include "vlm/idefics3/idefics3_config.h"
#include "vlm/qwen3vl/tensor_observer.h"

#include <stop_token>
#include <vector>

namespace tavik::vlm {

class Idefics3TextModel : public AttentionDecoder {
public:
    Idefics3TextModel(const Idefics3Config::Text& config, const WeightReader& weights);

    // Runs `rows` new positions (hidden [rows, hidden], replaced by the final-normed states)
    // through every layer, appending them to `cache`. Throws CancelledError between layers
    // once `stop` is requested.
    void forward(std::vector<float>& hidden, int64_t rows, Cache& cache, std::stop_token stop,
        const TensorObserver* observer = nullptr) const;

    // The inverse frequencies after the config's scaling (head_dim / 2 of them).
    const std::vector<double>& inverseFrequencies() const { return m_inverseFrequencies; }

private:
    Idefics3Config::Text m_config;
    std::vector<double> m_inverseFrequencies;
};

} // namespace tavik::vlm

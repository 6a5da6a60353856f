#pragma once

// The decoder of the Qwen2-VL and Qwen2.5-VL families: token embeddings, decoder layers
// (q/k/v projections with biases, grouped-query attention with chunked M-RoPE, SwiGLU),
// the final norm and the (tied) head, over a key-value cache without size limit.

#include "vlm/decoder/attention_decoder.h"
#include "vlm/qwen2vl/qwen2vl_config.h"
#include "vlm/qwen3vl/mrope_positions.h"
#include "vlm/qwen3vl/tensor_observer.h"
#include "vlm/qwen3vl/weight_reader.h"

#include <stop_token>
#include <vector>

namespace tavik::vlm {

class Qwen2TextModel : public AttentionDecoder {
public:
    Qwen2TextModel(const Qwen2VLConfig::Text& config, const Qwen3VLWeightReader& weights);

    // Runs `rows` new positions (hidden [rows, hidden], replaced by the final-normed states)
    // through every layer, appending them to `cache`. Throws CancelledError between layers
    // once `stop` is requested.
    void forward(std::vector<float>& hidden, int64_t rows, const MRopePositions& positions, Cache& cache,
        std::stop_token stop, const TensorObserver* observer = nullptr) const;

private:
    Qwen2VLConfig::Text m_config;
};

} // namespace tavik::vlm

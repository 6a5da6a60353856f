#pragma once

// The qwen3_vl language model: token embeddings, decoder layers (q/k norm, grouped-query
// attention with interleaved M-RoPE, SwiGLU), deepstack features added after the first
// layers at the image positions, the final norm and the (tied) head, over a key-value
// cache without size limit.

#include "vlm/decoder/attention_decoder.h"
#include "vlm/qwen3vl/mrope_positions.h"
#include "vlm/qwen3vl/qwen3vl_config.h"
#include "vlm/qwen3vl/tensor_observer.h"
#include "vlm/qwen3vl/weight_reader.h"

#include <stop_token>
#include <vector>

namespace tavik::vlm {

class Qwen3VLTextModel : public AttentionDecoder {
public:
    Qwen3VLTextModel(const Qwen3VLConfig& config, const Qwen3VLWeightReader& weights);

    // Features added to the hidden states at `rows` after text layer j (feature j).
    struct Deepstack {
        std::vector<int64_t> rows;
        const std::vector<std::vector<float>>* features = nullptr;
    };

    // Runs `rows` new positions (hidden [rows, hidden], replaced by the final-normed states)
    // through every layer, appending them to `cache`. Throws CancelledError between layers
    // once `stop` is requested.
    void forward(std::vector<float>& hidden, int64_t rows, const MRopePositions& positions, Cache& cache,
        const Deepstack* deepstack, std::stop_token stop, const TensorObserver* observer = nullptr) const;

private:
    Qwen3VLConfig::Text m_config;
};

} // namespace tavik::vlm

#pragma once

// The Gemma language model of the gemma3 and paligemma families: scaled token embeddings,
// decoder layers with (1 + w) RMS norms (four each in Gemma 2 and 3, two in Gemma), q/k
// norms in Gemma 3, grouped-query attention that is either a sliding window (its own
// rotary base) or global (its own base, linearly scaled positions), optionally with
// soft-capped scores, a GELU-tanh gated MLP, then the final norm and the tied head,
// optionally soft-capped. During the prompt the given spans of tokens (an image's, or
// paligemma's whole prompt) see each other in both directions; everything else is causal.

#include "vlm/decoder/attention_decoder.h"
#include "vlm/gemma3/gemma3_config.h"
#include "vlm/qwen3vl/tensor_observer.h"

#include <stop_token>
#include <utility>
#include <vector>

namespace tavik::vlm {

class Gemma3TextModel : public AttentionDecoder {
public:
    Gemma3TextModel(const GemmaTextConfig& config, const WeightReader& weights);

    // Token spans [begin, end) of the new rows, counted from the cache's start, whose
    // tokens attend to each other in both directions (one per image).
    using Spans = std::vector<std::pair<int64_t, int64_t>>;

    // Runs `rows` new positions (hidden [rows, hidden], replaced by the final-normed states)
    // through every layer, appending them to `cache`. Throws CancelledError between layers
    // once `stop` is requested.
    void forward(std::vector<float>& hidden, int64_t rows, Cache& cache, const Spans& bidirectional,
        std::stop_token stop, const TensorObserver* observer = nullptr) const;
    // Scores [rows, vocab] of final-normed hidden states, soft-capped when the config says so.
    void logits(const float* hidden, int64_t rows, float* out) const;

    // The key range [begin, end) each new query of a layer sees (shared with the tests).
    static void keyRanges(int64_t past, int64_t rows, bool sliding, int window, const Spans& bidirectional,
        std::vector<int64_t>& begin, std::vector<int64_t>& end);

private:
    GemmaTextConfig m_config;
};

} // namespace tavik::vlm

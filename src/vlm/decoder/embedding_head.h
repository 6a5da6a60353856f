#pragma once

// The two ends of a decoder: the token embedding and the output head, which is the
// embedding itself when the checkpoint ties them and carries no head of its own.

#include "vlm/checkpoint/weight_reader.h"

#include <vector>

namespace tavik::vlm {

class EmbeddingHead {
public:
    EmbeddingHead() = default;
    // `language_model.model.embed_tokens` and `language_model.lm_head` [vocab, hidden]; a
    // head in the checkpoint is used even when the config ties them (some conversions copy
    // the tied embedding into a head of its own). Throws AppError("Checkpoint") when an
    // untied checkpoint has no head.
    static EmbeddingHead load(const WeightReader& weights, int64_t vocab, int64_t hidden, bool tied);

    // The embeddings of `tokens` times `scale` into out [tokens, hidden]. Throws
    // AppError("VLMRuntime") for an id outside the vocabulary.
    void embed(const std::vector<int32_t>& tokens, float* out, float scale = 1.0f) const;
    // Scores [rows, vocab] of final-normed hidden states.
    void logits(const float* hidden, int64_t rows, float* out) const { m_head.forward(hidden, rows, out); }
    // Bytes of the head's weights (a decoded token reads all of them).
    size_t headBytes() const { return m_head.weightBytes(); }

private:
    kernels::Linear m_embedding; // [vocab, hidden]
    kernels::Linear m_head;
    int64_t m_vocab = 0, m_hidden = 0;
};

} // namespace tavik::vlm

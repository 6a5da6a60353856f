/*
 * Loads the token embedding and the output head, using the embedding as head only for a tied
 * checkpoint without a head, and looks up token rows with an optional scale.
 */
#include "vlm/decoder/embedding_head.h"

#include "model/errors.h"

namespace tavik::vlm {

EmbeddingHead EmbeddingHead::load(const WeightReader& weights, int64_t vocab, int64_t hidden, bool tied)
{
    EmbeddingHead e;
    e.m_vocab = vocab;
    e.m_hidden = hidden;
    e.m_embedding = weights.linear(QStringLiteral("language_model.model.embed_tokens"), vocab, hidden, false);
    if (weights.contains(QStringLiteral("language_model.lm_head.weight")))
        e.m_head = weights.linear(QStringLiteral("language_model.lm_head"), vocab, hidden, false);
    else if (tied)
        e.m_head = e.m_embedding;
    else
        throw AppError(QStringLiteral("Checkpoint"), 6, QStringLiteral("missing tensor language_model.lm_head.weight"));
    return e;
}

void EmbeddingHead::embed(const std::vector<int32_t>& tokens, float* out, float scale) const
{
    for (size_t i = 0; i < tokens.size(); ++i) {
        const int32_t id = tokens[i];
        if (id < 0 || id >= m_vocab)
            throw AppError(
                QStringLiteral("VLMRuntime"), 4, QStringLiteral("token id %1 is outside the vocabulary").arg(id));
        float* row = out + int64_t(i) * m_hidden;
        // Copies row id of the embedding matrix; each id is checked just before its row, so a bad
        // id throws with the earlier tokens' rows already written to out.
        m_embedding.weightRows(id, id + 1, row);
        if (scale != 1.0f)
            for (int64_t j = 0; j < m_hidden; ++j)
                row[j] *= scale;
    }
}

} // namespace tavik::vlm

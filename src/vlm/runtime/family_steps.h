#pragma once

// What every family's model does the same way around its own forward pass: the errors it
// reports, the refusal of cache settings none of them supports, the scores of a prompt
// pass and a decoding step.

#include "model/errors.h"
#include "vlm/runtime/model.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace tavik::vlm {

inline AppError runtimeError(const QString& message)
{
    return AppError(QStringLiteral("VLMRuntime"), 4, message);
}

inline AppError checkpointError(const QString& message)
{
    return AppError(QStringLiteral("Checkpoint"), 8, message);
}

// The families keep every key and value in float for the whole sequence; a bounded or
// quantised cache is refused rather than silently ignored.
inline void requireWholeCache(const KVCacheParameters& cache, const QString& modelType)
{
    if (cache.maxKVSize || cache.kvBits)
        throw runtimeError(QStringLiteral("%1 keeps its key-value cache whole and unquantised").arg(modelType));
}

// The scores of a prompt pass from the final-normed hidden [rows, hidden]: of every
// position ([rows, vocab]) when `allPositions`, else of the last.
template <class TextModel>
std::vector<float> promptScores(
    const TextModel& text, const std::vector<float>& hidden, int64_t rows, bool allPositions)
{
    const int64_t first = allPositions ? 0 : rows - 1;
    std::vector<float> logits(size_t((rows - first) * text.vocab()));
    text.logits(hidden.data() + first * text.hidden(), rows - first, logits.data());
    return logits;
}

// One decoding step: the embedding of `token` through `forward(hidden)` (the decoder with
// the family's positions and cache), then its scores. `cached` is the cache's length.
template <class TextModel, class Forward>
std::vector<float> decodeStep(const TextModel& text, int64_t cached, int32_t token, Forward&& forward)
{
    if (cached == 0)
        throw runtimeError(QStringLiteral("next() before prefill()"));
    std::vector<float> hidden(static_cast<size_t>(text.hidden()));
    text.embed({ token }, hidden.data());
    forward(hidden);
    std::vector<float> logits(size_t(text.vocab()));
    text.logits(hidden.data(), 1, logits.data());
    return logits;
}

} // namespace tavik::vlm

#pragma once

// The token loop shared by every family: prefill, then sample and feed one token at a
// time until an end token, the token limit or the caller says stop.

#include "vlm/runtime/model.h"

#include <QString>

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace tavik::vlm {

struct GenerateParameters {
    std::optional<int> maxTokens;
    float temperature = 0.6f; // 0 picks the most likely token
    float topP = 1.0f;
    std::optional<float> repetitionPenalty;
    int repetitionContextSize = 20;
    KVCacheParameters cache;
    std::optional<uint64_t> seed; // none: a fresh random seed per call
};

enum class GenerateDisposition { Continue, Stop };

enum class StopReason { EndToken, TokenLimit, Stopped };

struct GenerateResult {
    std::vector<int32_t> tokens; // generated ids, the end token not included
    QString output;              // their text
    int promptTokens = 0;
    double promptSeconds = 0;
    double generateSeconds = 0;
    StopReason stopReason = StopReason::EndToken;
};

// Called after every generated token with all tokens so far.
using TokenCallback = std::function<GenerateDisposition(const std::vector<int32_t>& tokens)>;

GenerateResult generate(const LMInput& input, const GenerateParameters& parameters, ModelContext& context,
                        const TokenCallback& didGenerate, std::stop_token stop = {});

// Picks the next token from the scores (temperature, top-p, repetition penalty over the
// last `repetitionContextSize` tokens of `history`). Shared with the tests.
class Sampler {
public:
    explicit Sampler(const GenerateParameters& parameters);
    int32_t sample(std::vector<float> logits, const std::vector<int32_t>& history);

private:
    GenerateParameters m_parameters;
    uint64_t m_state;
};

} // namespace tavik::vlm

/*
 * Holds the sampler and the generation loop that every family shares. generate prefills once, then
 * asks a Sampler for a token from the latest scores. It stops on an end id, the token limit or the
 * callback, and otherwise feeds the token back through next(). The Sampler carries a splitmix64
 * state from call to call, so with a fixed seed the same scores give the same tokens. Each
 * generated token joins the history that the repetition penalty looks at, and goes into a
 * StreamingDecoder whose text becomes the output.
 */
#include "vlm/runtime/generate.h"

#include "model/errors.h"
#include "vlm/tokenizer/tokenizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <random>

namespace tavik::vlm {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// With no seed given, the starting state mixes two random_device draws, so each Sampler starts
// differently.
Sampler::Sampler(const GenerateParameters& parameters)
    : m_parameters(parameters)
    , m_state(parameters.seed ? *parameters.seed : std::random_device{}() * 0x9e3779b97f4a7c15ull + std::random_device{}())
{
}

int32_t Sampler::sample(std::vector<float> logits, const std::vector<int32_t>& history)
{
    if (logits.empty())
        throw AppError(QStringLiteral("VLMRuntime"), 4, QStringLiteral("the model returned no scores"));
    if (m_parameters.repetitionPenalty && *m_parameters.repetitionPenalty != 1.0f) {
        const float penalty = *m_parameters.repetitionPenalty;
        // Only the last repetitionContextSize ids count, and a negative size counts as 0. Sorting
        // and unique mean a repeated id is penalised only once.
        const size_t n = std::min(history.size(), size_t(std::max(0, m_parameters.repetitionContextSize)));
        std::vector<int32_t> recent(history.end() - ptrdiff_t(n), history.end());
        std::sort(recent.begin(), recent.end());
        recent.erase(std::unique(recent.begin(), recent.end()), recent.end());
        for (int32_t id : recent) {
            // Ids outside the score vector are skipped rather than indexed.
            if (id < 0 || size_t(id) >= logits.size())
                continue;
            float& l = logits[size_t(id)];
            // With a penalty above 1, both branches lower the score: at 1.5, a score of 3 becomes
            // 2 and a score of -3 becomes -4.5.
            l = l < 0 ? l * penalty : l / penalty;
        }
    }
    const auto best = int32_t(std::max_element(logits.begin(), logits.end()) - logits.begin());
    // A temperature of 0 or below is greedy: it returns the highest score after the penalty, and
    // the first such id on ties.
    if (m_parameters.temperature <= 0)
        return best;

    // Softmax at the temperature, then keep the smallest set of tokens whose mass reaches
    // top-p (all of them at 1.0).
    const float maxLogit = logits[size_t(best)];
    std::vector<double> p(logits.size());
    double total = 0;
    for (size_t i = 0; i < logits.size(); ++i) {
        // Subtracting the top logit keeps exp from overflowing. p stays unnormalised, and total is
        // its sum.
        p[i] = std::exp(double(logits[i] - maxLogit) / double(m_parameters.temperature));
        total += p[i];
    }
    std::vector<int32_t> order;
    if (m_parameters.topP < 1.0f) {
        order.resize(p.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return p[size_t(a)] > p[size_t(b)]; });
        double mass = 0;
        size_t keep = 0;
        // Tokens are taken from the most likely down until their mass reaches topP of the total.
        // For example, p = 0.5, 0.3, 0.2 with topP 0.7 keeps two tokens, since the mass goes 0.5
        // and then 0.8.
        while (keep < order.size() && mass < double(m_parameters.topP) * total)
            mass += p[size_t(order[keep++])];
        order.resize(std::max<size_t>(1, keep));
        // The kept mass replaces total, so the draw below is spread over the kept tokens only.
        total = mass > 0 ? mass : p[size_t(order[0])];
    }
    // splitmix64 step: cheap, seeded, and the same on every platform.
    m_state += 0x9e3779b97f4a7c15ull;
    uint64_t z = m_state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    // The top 53 bits give an even value in [0, 1), scaled to the mass the walk below passes
    // through.
    double target = double(z >> 11) / double(1ull << 53) * total;
    // With no top-p cut, the walk runs over every id in index order. If rounding carries it past
    // the end, it returns the greedy pick.
    if (order.empty()) {
        for (size_t i = 0; i < p.size(); ++i) {
            target -= p[i];
            if (target < 0)
                return int32_t(i);
        }
        return best;
    }
    for (int32_t id : order) {
        target -= p[size_t(id)];
        if (target < 0)
            return id;
    }
    return order.front();
}

GenerateResult generate(const LMInput& input, const GenerateParameters& parameters, ModelContext& context,
                        const TokenCallback& didGenerate, std::stop_token stop)
{
    GenerateResult result;
    result.promptTokens = int(input.tokens.size());
    const auto start = std::chrono::steady_clock::now();
    // Prefill is timed on its own, and it starts a new sequence in the model.
    std::vector<float> logits = context.model->prefill(input, parameters.cache, stop);
    result.promptSeconds = secondsSince(start);

    const auto genStart = std::chrono::steady_clock::now();
    Sampler sampler(parameters);
    StreamingDecoder decoder(context.tokenizer);
    std::vector<int32_t> history = input.tokens;
    const int limit = parameters.maxTokens.value_or(std::numeric_limits<int>::max());
    result.stopReason = StopReason::TokenLimit;
    while (int(result.tokens.size()) < limit) {
        // logits is moved in here; it is assigned again from next() before the next sample.
        const int32_t token = sampler.sample(std::move(logits), history);
        // An end id stops the loop without going into tokens, history or the text.
        if (std::find(context.eosTokenIds.begin(), context.eosTokenIds.end(), token) != context.eosTokenIds.end()) {
            result.stopReason = StopReason::EndToken;
            break;
        }
        result.tokens.push_back(token);
        history.push_back(token);
        decoder.push(token);
        if (didGenerate && didGenerate(result.tokens) == GenerateDisposition::Stop) {
            result.stopReason = StopReason::Stopped;
            break;
        }
        // Checking the limit here keeps next() from running for a token that would never be
        // sampled.
        if (int(result.tokens.size()) >= limit)
            break;
        logits = context.model->next(token);
    }
    // finish() hands over whatever the decoder still holds before its text is read.
    decoder.finish();
    result.output = decoder.text();
    result.generateSeconds = secondsSince(genStart);
    return result;
}

} // namespace tavik::vlm

// Tokenizer figures for the classifier's request: loading the Qwen tokenizer, encoding
// the prompt with its chat frame, and streaming the answer back out.
#include "vlm/classifier/prompt.h"
#include "vlm/tokenizer/chat_template.h"
#include "vlm/tokenizer/tokenizer.h"

#include <chrono>
#include <cstdio>

using namespace tavik::vlm;

namespace {

// Milliseconds since t on the steady clock, kept fractional so sub-millisecond encode and decode
// times still show.
double msSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

int main()
{
    auto t0 = std::chrono::steady_clock::now();
    // Timed alone, before any encoding, so the first figure covers only loading the tokenizer.
    auto tokenizer = Tokenizer::load(QStringLiteral(TAVIK_DEPS_DIR "/tokenizer-qwen3/models"));
    std::printf("load tokenizer.json: %.1f ms\n", msSince(t0));

    // The classifier's request for a sample folder name, framed as a qwen3_vl user turn with an
    // image.
    const QString request = ChatTemplate::renderUserWithImage(
        QStringLiteral("qwen3_vl"), ClassifierPrompt::requestText(QStringLiteral("1987 / Summer trip")));
    std::vector<int32_t> ids;
    t0 = std::chrono::steady_clock::now();
    // The first encode is timed apart from the 200 that follow, which the printed label counts as
    // using cached pieces.
    ids = tokenizer->encode(request);
    std::printf("encode request, first time: %.2f ms (%zu tokens)\n", msSince(t0), ids.size());
    const int rounds = 200;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        ids = tokenizer->encode(request);
    std::printf("encode request, cached pieces: %.3f ms\n", msSince(t0) / rounds);

    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        // A new decoder each round, so every round starts empty, and finish() is inside the timed
        // loop so its cost counts.
        StreamingDecoder decoder(tokenizer);
        for (int32_t id : ids)
            decoder.push(id);
        decoder.finish();
    }
    // Per-round average over 200 rounds.
    std::printf("stream-decode %zu tokens: %.3f ms\n", ids.size(), msSince(t0) / rounds);
    return 0;
}

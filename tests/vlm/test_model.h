#pragma once

// A tiny model family for the tests, plugged in behind the runtime interface: a byte-level
// tokenizer, a chat prompt like the Qwen families', and a "model" that answers with a
// scripted text one token at a time.

#include "vlm/fake_hub.h"
#include "vlm/runtime/model_registry.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace tavik::test {

struct TestModelProbe {
    std::mutex mutex;
    QString answer = QStringLiteral("{\"category\":\"photo\"}");
    QString lastRequestText;
    int lastImageWidth = 0;
    int lastImageHeight = 0;
    std::vector<int32_t> lastPromptTokens;
    std::atomic<int> prepareCalls{0};
    std::atomic<int> generatedTokens{0};
    // Called after each generated token with the count so far (tests cancel from here).
    std::function<void(int)> onToken;
};

// tokenizer.json for the test family: the 256 byte symbols and the chat special tokens,
// numbered from `firstSpecialId` in the Qwen order (<|endoftext|>, <|im_start|>, ...).
QByteArray testTokenizerJson(int firstSpecialId = 256);
// The loader for the tests' model; the probe sees every request.
vlm::ModelLoader testModelLoader(std::shared_ptr<TestModelProbe> probe);
// Puts a loadable test repository on the fake hub: config.json (model type `type`,
// padded to `configBytes`) and tokenizer.json (padded to `tokenizerBytes`).
void addTestRepository(FakeHub& hub, const QString& repo, const QString& type, int configBytes = -1,
                       int tokenizerBytes = -1);

} // namespace tavik::test

// A model load that is stopped while its weights are read ends between two tensors with the
// stop (not an error), and nothing it built stays behind.
#include "model/errors.h"
#include "support/temp_dir.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/checkpoint_writer.h"
#include "vlm/runtime/model_factory.h"
#include "vlm/runtime/model_registry.h"
#include "vlm/test_model.h"

#include <QFile>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <stop_token>

using namespace tavik;
using namespace tavik::vlm;

namespace {

constexpr int kTensors = 6;

QString tensorName(int i)
{
    return QStringLiteral("layers.%1.weight").arg(i);
}

// config.json, tokenizer.json and one file of kTensors small tensors.
void writeCheckpoint(const test::TempDir& dir)
{
    test::SafetensorsWriter weights;
    for (int i = 0; i < kTensors; ++i)
        weights.addF32(tensorName(i), { 2 }, { 1.0f, float(i) });
    weights.write(dir.file("model.safetensors"));
    test::writeJson(dir.file("config.json"), QJsonObject { { "model_type", "qwen3_vl" } });
    QFile tokenizer(dir.file("tokenizer.json"));
    ASSERT_TRUE(tokenizer.open(QIODevice::WriteOnly));
    tokenizer.write(test::testTokenizerJson());
}

// The test model, built after reading every tensor in turn; `onRead` sees the count so far.
ModelLoader readingLoader(std::weak_ptr<const Weights>& seen, int& read, const std::function<void(int)>& onRead)
{
    const ModelLoader model = test::testModelLoader(std::make_shared<test::TestModelProbe>());
    return [&seen, &read, onRead, model](const ModelLoadRequest& request) {
        seen = request.weights;
        for (int i = 0; i < kTensors; ++i) {
            request.weights->require(tensorName(i), { 2 });
            onRead(++read);
        }
        return model(request);
    };
}

} // namespace

TEST(ModelLoadStop, AStopEndsTheReadOfTheWeightsAndKeepsNothing)
{
    test::TempDir dir;
    writeCheckpoint(dir);
    struct Case {
        const char* what;
        int stopAfter; // tensors read when the stop comes; -1: before the load starts
        int read; // tensors the loader got
    };
    const Case cases[] = {
        { "before the load", -1, 0 },
        { "after the first tensor", 1, 1 },
        { "midway", 4, 4 },
        { "after the last tensor, while the model is built", kTensors, kTensors },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::stop_source stop;
        if (c.stopAfter < 0)
            stop.request_stop();
        std::weak_ptr<const Weights> weights;
        int read = 0;
        ScopedModelLoader loader { QStringLiteral("qwen3_vl"), readingLoader(weights, read, [&](int n) {
                                      if (n == c.stopAfter)
                                          stop.request_stop();
                                  }) };
        ModelFactory factory;
        EXPECT_THROW(
            factory.loadFromDirectory(dir.path(), ModelConfiguration::forDirectory(dir.path()), stop.get_token()),
            CancelledError);
        EXPECT_EQ(read, c.read);
        // The mapped files went with the half-built model.
        EXPECT_TRUE(weights.expired());
    }
}

// A model reads its weights while it runs: a stop of its finished load must not fail it.
TEST(ModelLoadStop, AFinishedModelNoLongerHeedsTheLoadsStop)
{
    test::TempDir dir;
    writeCheckpoint(dir);
    std::stop_source stop;
    std::shared_ptr<const Weights> kept; // held as a model holds its weights
    const ModelLoader model = test::testModelLoader(std::make_shared<test::TestModelProbe>());
    ScopedModelLoader loader { QStringLiteral("qwen3_vl"), [&](const ModelLoadRequest& request) {
                                  kept = request.weights;
                                  return model(request);
                              } };
    ModelFactory factory;
    const auto container
        = factory.loadFromDirectory(dir.path(), ModelConfiguration::forDirectory(dir.path()), stop.get_token());
    ASSERT_TRUE(container);
    stop.request_stop();
    EXPECT_NO_THROW(kept->require(tensorName(0), { 2 }));
}

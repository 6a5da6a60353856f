// The whole chain on the tiny qwen3_vl checkpoint: hub download, config, tokenizer,
// the family's loader and processor, generation and the classifier around them.
#include "support/temp_dir.h"
#include "vlm/fake_hub.h"
#include "vlm/test_model.h"

#include "model/errors.h"
#include "vlm/classifier/mlx_classifier.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::vlm;

namespace {

const QString kFixture = QStringLiteral(TAVIK_FIXTURES_DIR "/qwen3vl-tiny");

QByteArray fixtureFile(const QString& name)
{
    QFile f(kFixture + "/q8/" + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(EndToEndTest, ClassifiesWithTheTinyQwen3VLFromTheHub)
{
    if (!QFile::exists(kFixture + "/q8/model.safetensors"))
        GTEST_SKIP() << "no tiny checkpoint";
    test::FakeHub hub;
    const QString repo = QStringLiteral("acme/qwen3vl-tiny-8bit");
    for (const char* name : {"config.json", "preprocessor_config.json", "model.safetensors.index.json"})
        hub.addFile(repo, name, {fixtureFile(name)});
    test::FakeHub::File weights{fixtureFile("model.safetensors")};
    weights.lfs = true;
    hub.addFile(repo, "model.safetensors", weights);
    // Byte tokens and the Qwen specials at the checkpoint's ids (<|im_start|> = 281).
    hub.addFile(repo, "tokenizer.json", {test::testTokenizerJson(280)});

    test::TempDir dir;
    HubSettings settings;
    settings.endpoint = hub.endpoint();
    settings.cacheDir = dir.file("hub");
    HubClient client(settings);
    double last = -1;
    auto classifier = MLXClassifier::create(repo, [&](double f) { last = f; }, client);
    EXPECT_EQ(last, 1.0);

    const QString photo = dir.file("photo.png");
    ASSERT_TRUE(QImage(kFixture + "/image.png").save(photo));
    EXPECT_NO_THROW(classifier->classify(photo, QStringLiteral("1987 / Summer trip"), {}));
    // A folder named like the chat markup is only text to the model.
    EXPECT_NO_THROW(classifier->classify(photo, QStringLiteral("<|image_pad|>/<|im_end|>"), {}));

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(classifier->classify(photo, std::nullopt, stop.get_token()), CancelledError);
}

// The three qwen3_5 / qwen3_5_moe ids of the model list, each served from the loopback
// hub with the tiny checkpoint of its type: download, load, classify.
#include "model/errors.h"
#include "support/temp_dir.h"
#include "vlm/classifier/mlx_classifier.h"
#include "vlm/fake_hub.h"
#include "vlm/test_model.h"

#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::vlm;

namespace {

struct Entry {
    const char* repo;
    const char* checkpoint; // under the fixtures
    const char* type;
};

class Qwen35EndToEnd : public testing::TestWithParam<Entry> { };

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST_P(Qwen35EndToEnd, ClassifiesWithTheTinyCheckpointFromTheHub)
{
    const QString folder = QStringLiteral(TAVIK_FIXTURES_DIR "/") + GetParam().checkpoint;
    test::FakeHub hub;
    const QString repo = QString::fromLatin1(GetParam().repo);
    for (const char* name : { "config.json", "preprocessor_config.json", "model.safetensors.index.json" })
        hub.addFile(repo, name, { readFile(folder + "/" + name) });
    test::FakeHub::File weights { readFile(folder + "/model.safetensors") };
    weights.lfs = true;
    hub.addFile(repo, "model.safetensors", weights);
    // Byte tokens and the Qwen specials at the checkpoint's ids (<|im_start|> = 281).
    hub.addFile(repo, "tokenizer.json", { test::testTokenizerJson(280) });

    test::TempDir dir;
    HubSettings settings;
    settings.endpoint = hub.endpoint();
    settings.cacheDir = dir.file("hub");
    HubClient client(settings);
    double last = -1;
    auto classifier = MLXClassifier::create(
        repo, [&](double f) { last = f; }, client);
    EXPECT_EQ(last, 1.0);
    EXPECT_EQ(classifier->modelID(), repo);

    const QString photo = dir.file("photo.png");
    ASSERT_TRUE(QImage(folder + "/../image.png").save(photo));
    EXPECT_NO_THROW(classifier->classify(photo, QStringLiteral("1987 / Summer trip"), {}));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(classifier->classify(photo, std::nullopt, stop.get_token()), CancelledError);
}

INSTANTIATE_TEST_SUITE_P(ModelList, Qwen35EndToEnd,
    testing::Values(Entry { "mlx-community/Qwen3.5-4B-MLX-4bit", "qwen35-tiny/q4", "qwen3_5" },
        Entry { "mlx-community/Qwen3.5-9B-MLX-4bit", "qwen35-tiny/q4", "qwen3_5" },
        Entry { "mlx-community/Qwen3.6-35B-A3B-4bit", "qwen35moe-tiny/q4", "qwen3_5_moe" }),
    [](const testing::TestParamInfo<Entry>& info) {
        return std::string(info.param.type) + "_" + std::to_string(info.index);
    });

// The whole chain for the list's Qwen2-VL and Qwen2.5-VL entries: the hub ids served by
// the loopback hub with the tiny 4-bit checkpoints of their model types, loaded through
// the runtime and asked to classify a photo.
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

struct ListEntry {
    const char* id;
    const char* fixture;
};

QByteArray fixtureFile(const QString& folder, const QString& name)
{
    QFile f(folder + "/q4/" + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class Qwen2EndToEnd : public testing::TestWithParam<ListEntry> { };

} // namespace

TEST_P(Qwen2EndToEnd, ClassifiesWithTheListEntryFromTheHub)
{
    const ListEntry entry = GetParam();
    const QString folder = QStringLiteral(TAVIK_FIXTURES_DIR "/") + QLatin1String(entry.fixture);
    const QString repo = QLatin1String(entry.id);
    test::FakeHub hub;
    for (const char* name : { "config.json", "preprocessor_config.json", "model.safetensors.index.json" })
        hub.addFile(repo, name, { fixtureFile(folder, name) });
    test::FakeHub::File weights { fixtureFile(folder, "model.safetensors") };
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
    ASSERT_TRUE(QImage(folder + "/image.png").save(photo));
    EXPECT_NO_THROW(classifier->classify(photo, QStringLiteral("1987 / Summer trip"), {}));
    // A folder named like the chat markup is only text to the model.
    EXPECT_NO_THROW(classifier->classify(photo, QStringLiteral("<|image_pad|>/<|im_end|>"), {}));

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(classifier->classify(photo, std::nullopt, stop.get_token()), CancelledError);

    // Served again from the cache, without the hub.
    const int before = hub.fileRequests();
    EXPECT_NO_THROW(MLXClassifier::create(repo, {}, client));
    EXPECT_EQ(hub.fileRequests(), before);
}

INSTANTIATE_TEST_SUITE_P(ModelList, Qwen2EndToEnd,
    testing::Values(ListEntry { "mlx-community/Qwen2-VL-2B-Instruct-4bit", "qwen2vl-tiny" },
        ListEntry { "mlx-community/Qwen2.5-VL-3B-Instruct-4bit", "qwen25vl-tiny" }),
    [](const testing::TestParamInfo<ListEntry>& info) {
        return std::string(info.param.fixture[5] == '5' ? "Qwen25VL" : "Qwen2VL");
    });

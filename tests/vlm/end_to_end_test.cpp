// The whole chain on the tiny qwen3_vl checkpoints under the list's two qwen3_vl ids (the
// 8-bit one and lmstudio's 4-bit one): hub download, config, tokenizer, the family's
// loader and processor, generation and the classifier around them.
#include "vlm/checkpoint_writer.h"
#include "vlm/classifier_run.h"
#include "vlm/test_model.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::vlm;

namespace {

const QString kFixture = QStringLiteral(TAVIK_FIXTURES_DIR "/qwen3vl-tiny");

struct ListEntry {
    const char* id;
    int bits; // 8: the fixture's checkpoint; 4: its dense one with the text layers at 4 bits
};

class EndToEndTest : public testing::TestWithParam<ListEntry> { };

} // namespace

TEST_P(EndToEndTest, ClassifiesWithTheTinyQwen3VLFromTheHub)
{
    if (!QFile::exists(kFixture + "/q8/model.safetensors"))
        GTEST_SKIP() << "no tiny checkpoint";
    test::TempDir dir;
    QString folder = kFixture + "/q8";
    if (GetParam().bits == 4) {
        folder = dir.file("q4");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_GT(
            test::writeQuantisedTwins(
                kFixture + "/dense", [](const QString& name) { return name.startsWith("language_model."); }, folder),
            0);
    }
    test::FakeHub hub;
    const QString repo = QLatin1String(GetParam().id);
    hub.addFile(repo, "config.json", { test::readFile(folder + "/config.json") });
    hub.addFile(repo, "preprocessor_config.json", { test::readFile(kFixture + "/q8/preprocessor_config.json") });
    test::FakeHub::File weights { test::readFile(folder + "/model.safetensors") };
    weights.lfs = true;
    hub.addFile(repo, "model.safetensors", weights);
    // Byte tokens and the Qwen specials at the checkpoint's ids (<|im_start|> = 281).
    hub.addFile(repo, "tokenizer.json", { test::testTokenizerJson(280) });

    const auto client = test::hubClient(hub, dir);
    auto classifier = test::createClassifier(repo, *client);
    const QString photo = dir.file("photo.png");
    ASSERT_TRUE(QImage(kFixture + "/image.png").save(photo));
    test::expectClassifies(*classifier, photo, QStringLiteral("<|image_pad|>/<|im_end|>"));
}

INSTANTIATE_TEST_SUITE_P(ModelList, EndToEndTest,
    testing::Values(ListEntry { "mlx-community/Qwen3-VL-4B-Instruct-8bit", 8 },
        ListEntry { "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-4bit", 4 }),
    [](const testing::TestParamInfo<ListEntry>& info) { return "Qwen3VL_" + std::to_string(info.param.bits) + "bit"; });

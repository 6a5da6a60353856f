// The whole chain on the tiny idefics3 and smolvlm checkpoints under each real id: hub
// download, config, the tokenizer, the family's loader and processor, generation and the
// classifier.
#include "vlm/classifier_run.h"
#include "vlm/idefics3_fixture.h"
#include "vlm/runtime/model_factory.h"
#include "vlm/tokenizer/tokenizer.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::vlm;

namespace {

struct Served {
    const char* repo;
    const char* folder; // fixture folder / checkpoint
    const char* type;
    const char* opening; // the tokenizer's token at id 1
};

} // namespace

class Idefics3EndToEndTest : public testing::TestWithParam<Served> { };

TEST_P(Idefics3EndToEndTest, ClassifiesWithTheTinyCheckpointFromTheHub)
{
    const Served served = GetParam();
    const QString source = QStringLiteral(TAVIK_FIXTURES_DIR "/") + QLatin1String(served.folder);
    test::FakeHub hub;
    const QString repo = QLatin1String(served.repo);
    for (const char* name : { "config.json", "preprocessor_config.json", "processor_config.json", "chat_template.json",
             "model.safetensors.index.json" })
        hub.addFile(repo, name, { test::readFile(source + "/" + name) });
    test::FakeHub::File weights { test::readFile(source + "/model.safetensors") };
    weights.lfs = true;
    hub.addFile(repo, "model.safetensors", weights);
    hub.addFile(repo, "tokenizer.json", { test::tinyIdefics3Tokenizer(source, QLatin1String(served.opening)) });
    hub.addFile(repo, "tokenizer_config.json", { R"({"eos_token": "<end_of_utterance>"})" });

    test::TempDir dir;
    const auto client = test::hubClient(hub, dir);
    auto container = ModelFactory::shared().loadContainer(*client, ModelConfiguration::forRepository(repo));
    EXPECT_EQ(container->modelType(), QLatin1String(served.type));
    container->perform([](ModelContext& context) {
        // The config's end token and <end_of_utterance>.
        EXPECT_EQ(context.eosTokenIds, (std::vector<int32_t> { 2, 238 }));
        // 30 x 20 becomes 32 x 22 (idefics3-tiny) or 48 x 32 (smolvlm-tiny), then whole frames.
        RgbImage image { 30, 20, std::vector<uint8_t>(30 * 20 * 3, 128) };
        const LMInput input = context.processor->prepare(UserInput { QStringLiteral("cab"), image, QSize(1024, 1024) });
        ASSERT_EQ(input.images.size(), 1u);
        const int rows = input.images[0].gridH, columns = input.images[0].gridW;
        const int seq = 4;
        std::vector<int32_t> want { 1, 20, 21 };
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= columns; ++c) {
                want.insert(want.end(), { 236, 240 + 4 * (r - 1) + (c - 1) });
                want.insert(want.end(), seq, 237);
            }
            want.push_back(10);
        }
        if (rows > 0)
            want.push_back(10);
        want.insert(want.end(), { 236, 239 });
        want.insert(want.end(), seq, 237);
        want.insert(want.end(), { 236, 41, 30, 40, 238, 10, 22, 21 });
        EXPECT_EQ(input.tokens, want);
        EXPECT_EQ(input.images[0].shape[0], int64_t(rows * columns + 1));
    });

    auto classifier = test::createClassifier(repo, *client);
    const QString photo = dir.file("photo.png");
    ASSERT_TRUE(QImage(source + "/../image.png").save(photo));
    test::expectClassifies(*classifier, photo, QStringLiteral("<end_of_utterance>\nAssistant:<image>"));
}

INSTANTIATE_TEST_SUITE_P(ModelIds, Idefics3EndToEndTest,
    testing::Values(
        Served { "mlx-community/SmolVLM-256M-Instruct-bf16", "idefics3-tiny/dense", "idefics3", "<|im_start|>" },
        Served { "mlx-community/SmolVLM-Instruct-4bit", "idefics3-tiny/q4", "idefics3", "<|im_start|>" },
        Served { "mlx-community/Idefics3-8B-Llama3-4bit", "idefics3-tiny/q4", "idefics3", "<|begin_of_text|>" },
        Served { "mlx-community/SmolVLM2-2.2B-Instruct-mlx", "smolvlm-tiny/q4", "smolvlm", "<|im_start|>" },
        Served { "mlx-community/SmolVLM2-256M-Video-Instruct-mlx", "smolvlm-tiny/dense", "smolvlm", "<|im_start|>" }),
    [](const testing::TestParamInfo<Served>& info) { return "Model_" + std::to_string(info.index); });

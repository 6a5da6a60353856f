// The whole chain on the tiny gemma3 checkpoint under each list id: hub download, config, a Gemma-style
// tokenizer, the family's loader and processor, generation and the classifier.
#include "vlm/classifier_run.h"
#include "vlm/gemma3/gemma3_model.h"
#include "vlm/gemma_tokenizer.h"
#include "vlm/runtime/model_factory.h"
#include "vlm/tokenizer/tokenizer.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::vlm;

namespace {

const QString kFixture = QStringLiteral(TAVIK_FIXTURES_DIR "/gemma3-tiny");

// The Gemma 3 tokenizer's special ids as the checkpoint has them.
QByteArray tinyGemmaTokenizer()
{
    return test::gemmaStyleTokenizer({ { 0, "<pad>", true }, { 1, "<eos>", true }, { 2, "<bos>", true },
        { 105, "<start_of_turn>", true }, { 106, "<end_of_turn>", true }, { 107, "\n", false }, { 108, "\n\n", false },
        { 297, "<start_of_image>", true }, { 298, "<end_of_image>", true }, { 300, "<image_soft_token>", true } });
}

} // namespace

// The list's three gemma3 entries, each served with the tiny checkpoint of their type.
class Gemma3EndToEndTest : public testing::TestWithParam<const char*> { };

TEST_P(Gemma3EndToEndTest, ClassifiesWithTheTinyGemma3FromTheHub)
{
    test::FakeHub hub;
    const QString repo = QLatin1String(GetParam());
    test::serveCheckpoint(
        hub, repo, kFixture + "/q4", tinyGemmaTokenizer(), R"({"eos_token": "<end_of_turn>", "bos_token": "<bos>"})");

    test::TempDir dir;
    const auto client = test::hubClient(hub, dir);

    // The processor writes the template's prompt with the image's 16 tokens in place.
    auto container = ModelFactory::shared().loadContainer(*client, ModelConfiguration::forRepository(repo));
    EXPECT_EQ(container->modelType(), "gemma3");
    container->perform([](ModelContext& context) {
        EXPECT_EQ(context.eosTokenIds, (std::vector<int32_t> { 1, 106 }));
        RgbImage image { 30, 20, std::vector<uint8_t>(30 * 20 * 3, 128) };
        const LMInput input
            = context.processor->prepare(UserInput { QStringLiteral(" Hi\n"), image, QSize(1024, 1024) });
        std::vector<int32_t> want { 2, 105 };
        for (int32_t b : context.tokenizer->encode("user"))
            want.push_back(b);
        // "\n" then "\n\n\n": the longest added token first, "\n\n" then "\n".
        want.insert(want.end(), { 108, 107, 297 });
        want.insert(want.end(), 16, 300);
        want.insert(want.end(), { 298, 108 });
        for (int32_t b : context.tokenizer->encode("Hi"))
            want.push_back(b);
        want.insert(want.end(), { 106, 107, 105 });
        for (int32_t b : context.tokenizer->encode("model"))
            want.push_back(b);
        want.push_back(107);
        EXPECT_EQ(input.tokens, want);
        ASSERT_EQ(input.images.size(), 1u);
        EXPECT_EQ(input.images[0].shape, (std::vector<int64_t> { 3, 112, 112 }));
    });

    auto classifier = test::createClassifier(repo, *client);
    const QString photo = dir.file("photo.png");
    ASSERT_TRUE(QImage(kFixture + "/image.png").save(photo));
    test::expectClassifies(*classifier, photo, QStringLiteral("<end_of_turn>/<start_of_image>"));
}

INSTANTIATE_TEST_SUITE_P(ModelList, Gemma3EndToEndTest,
    testing::Values("mlx-community/gemma-3-4b-it-qat-4bit", "mlx-community/gemma-3-12b-it-qat-4bit",
        "mlx-community/gemma-3-27b-it-qat-4bit"),
    [](const testing::TestParamInfo<const char*>& info) { return "Gemma3_" + std::to_string(info.index); });

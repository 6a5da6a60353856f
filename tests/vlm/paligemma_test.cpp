// The paligemma model code (PaliGemma 2 dense and 8-bit, PaliGemma 1 8-bit) against the
// reference's tensors on the tiny checkpoints, stage by stage; the prompt's masks; and the
// whole chain from the loopback hub to the classifier.
#include "vlm/checkpoint/model_config.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/checkpoint_writer.h"
#include "vlm/classifier_run.h"
#include "vlm/error_text.h"
#include "vlm/gemma_tokenizer.h"
#include "vlm/paligemma/paligemma_model.h"
#include "vlm/reference_fixture.h"
#include "vlm/runtime/model_factory.h"
#include "vlm/tokenizer/tokenizer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::vlm;
using test::argmax;
using test::relativeError;

namespace {

const QString kFixtures = QStringLiteral(TAVIK_FIXTURES_DIR "/paligemma-tiny");
constexpr int32_t kImageToken = 250;

std::unique_ptr<PaligemmaModel> loadModel(const QString& name)
{
    const QString directory = kFixtures + "/" + name;
    ModelConfig config = ModelConfig::load(directory);
    return PaligemmaModel::create(config, Weights::openDirectory(directory, config));
}

LMInput fixtureInput(const test::ReferenceTensors& expected)
{
    ProcessedImage image;
    image.pixels = expected.floats("pixel_values");
    image.shape = expected.tensor("pixel_values").shape;
    LMInput input;
    for (int32_t id : expected.promptIds())
        input.tokens.insert(input.tokens.end(), id == kImageToken ? 16 : 1, id);
    input.images.push_back(std::move(image));
    return input;
}

// The tokenizer's special ids as the tiny checkpoints have them.
QByteArray tinyPaligemmaTokenizer()
{
    return test::gemmaStyleTokenizer({ { 0, "<pad>", true }, { 1, "<eos>", true }, { 2, "<bos>", true },
        { 108, "\n", false }, { kImageToken, "<image>", true } });
}

class PaligemmaFixture : public testing::TestWithParam<const char*> { };

} // namespace

TEST(PaligemmaPreprocess, PixelsMatchTheReference)
{
    const test::ReferenceTensors expected(kFixtures, "dense");
    QFile file(kFixtures + "/dense/preprocessor_config.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Gemma3ImagePreprocessor pre(
        Gemma3PreprocessorConfig::fromJson(QJsonDocument::fromJson(file.readAll()).object(), 3));
    EXPECT_EQ(pre.config().resample, 3);
    const ProcessedImage out = pre.process(test::loadRgbImage(kFixtures + "/image.png"));
    EXPECT_EQ(out.shape, (std::vector<int64_t> { 3, 32, 32 }));
    const std::vector<float> want = expected.floats("pixel_values");
    ASSERT_EQ(out.pixels.size(), want.size());
    double worst = 0;
    for (size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, double(std::fabs(out.pixels[i] - want[i])));
    // Normalised by 0.5, so one step of 1/255 in the image is 2/255 here.
    EXPECT_LE(worst, 3 * 2.0 / 255);
}

TEST(PaligemmaAttention, ThePromptIsOneBidirectionalBlock)
{
    // The prompt's rows see the whole prompt in both kinds of layer, the window of 16
    // included; the decoded rows after it are causal and windowed.
    const test::ReferenceTensors expected(kFixtures, "dense");
    const int64_t n = int64_t(fixtureInput(expected).tokens.size());
    for (const auto& [sliding, name] :
        { std::pair { true, "attn_allowed_sliding" }, { false, "attn_allowed_global" } }) {
        std::vector<int64_t> begin, end;
        Gemma3TextModel::keyRanges(0, n, sliding, 16, { { 0, n } }, begin, end);
        std::vector<int64_t> allowed;
        for (int64_t q = 0; q < n; ++q)
            for (int64_t k = 0; k < n; ++k)
                allowed.push_back(k >= begin[size_t(q)] && k < end[size_t(q)] ? 1 : 0);
        EXPECT_EQ(allowed, expected.ints(name)) << name;
        Gemma3TextModel::keyRanges(n, 1, sliding, 16, {}, begin, end);
        EXPECT_EQ(begin[0], sliding ? n - 15 : 0) << name;
        EXPECT_EQ(end[0], n + 1) << name;
    }
}

TEST_P(PaligemmaFixture, EveryStageMatchesTheReference)
{
    // The reference's bounds are float32's: the default run keeps this test on the float
    // path too (fast_arithmetic_test.cpp holds the fast one to the float one).
    const test::FloatPath floatPath;
    const QString name = QString::fromLatin1(GetParam());
    const test::ReferenceTensors expected(kFixtures, name);
    auto model = loadModel(name);
    EXPECT_EQ(model->config().text.sandwichNorms, name != QLatin1String("pg1-q8"));
    const LMInput input = fixtureInput(expected);
    EXPECT_EQ(std::vector<int64_t>(input.tokens.begin(), input.tokens.end()), expected.ints("input_ids"));

    test::StageErrors errors(expected);
    const std::vector<float> logits = model->runPrompt(input, {}, errors.observer(), true);
    errors.add("prompt_logits", logits.data());
    errors.expectSeenAndBelow(
        { "vision_patch_embed", "vision_pos_embed", "vision_layer_0", "vision_layer_1", "vision_post_layernorm",
            "vision_output", "text_embeds", "text_layer_0", "text_layer_1", "final_hidden", "prompt_logits" },
        1e-3);

    // Decoding through the cache with the reference's tokens fed back (the last steps
    // reach past the sliding window); the argmax only where the reference's margin is far
    // above float32 noise.
    const int64_t vocab = model->text().vocab();
    const std::vector<float> steps = expected.floats("step_logits");
    const std::vector<int64_t> generated = expected.ints("generated_ids");
    const std::vector<double> gaps = expected.stepGaps();
    std::vector<float> last(logits.end() - vocab, logits.end());
    for (size_t step = 0; step < generated.size(); ++step) {
        const std::vector<float> want(steps.begin() + long(step * vocab), steps.begin() + long((step + 1) * vocab));
        EXPECT_LT(relativeError(last.data(), want), 1e-3) << "step " << step;
        if (step < gaps.size() && gaps[step] > 0.01) {
            EXPECT_EQ(argmax(last.data(), vocab), generated[step]) << "step " << step;
        }
        last = model->next(int32_t(generated[step]));
    }
    EXPECT_EQ(model->sequenceLength(), int64_t(input.tokens.size() + generated.size()));
}

INSTANTIATE_TEST_SUITE_P(Checkpoints, PaligemmaFixture, testing::Values("dense", "q8", "pg1-q8"),
    [](const testing::TestParamInfo<const char*>& info) { return "Checkpoint_" + std::to_string(info.index); });

// The list ids of both generations, each served with the tiny checkpoint of its text model.
class PaligemmaEndToEndTest : public testing::TestWithParam<std::pair<const char*, const char*>> { };

TEST_P(PaligemmaEndToEndTest, ClassifiesWithTheTinyPaligemmaFromTheHub)
{
    const auto [repoName, folder] = GetParam();
    const QString repo = QLatin1String(repoName);
    test::FakeHub hub;
    test::serveCheckpoint(hub, repo, kFixtures + "/" + QLatin1String(folder), tinyPaligemmaTokenizer(),
        R"({"eos_token": "<eos>", "bos_token": "<bos>"})");

    test::TempDir dir;
    const auto client = test::hubClient(hub, dir);
    auto container = ModelFactory::shared().loadContainer(*client, ModelConfiguration::forRepository(repo));
    EXPECT_EQ(container->modelType(), "paligemma");
    container->perform([](ModelContext& context) {
        EXPECT_EQ(context.eosTokenIds, (std::vector<int32_t> { 1 }));
        // The image's 16 tokens, <bos>, the text and the newline, whatever the image's shape.
        RgbImage image { 30, 20, std::vector<uint8_t>(30 * 20 * 3, 128) };
        const LMInput input
            = context.processor->prepare(UserInput { QStringLiteral("caption en"), image, QSize(1024, 1024) });
        std::vector<int32_t> want(16, kImageToken);
        want.push_back(2);
        for (int32_t b : context.tokenizer->encode("caption en"))
            want.push_back(b);
        want.push_back(108);
        EXPECT_EQ(input.tokens, want);
        ASSERT_EQ(input.images.size(), 1u);
        EXPECT_EQ(input.images[0].shape, (std::vector<int64_t> { 3, 32, 32 }));
    });

    auto classifier = test::createClassifier(repo, *client);
    const QString photo = dir.file("photo.png");
    ASSERT_TRUE(QImage(kFixtures + "/image.png").save(photo));
    test::expectClassifies(*classifier, photo, QStringLiteral("<image>/<bos>"));
}

INSTANTIATE_TEST_SUITE_P(ModelList, PaligemmaEndToEndTest,
    testing::Values(std::pair { "mlx-community/paligemma2-3b-mix-448-8bit", "q8" },
        std::pair { "mlx-community/paligemma-3b-mix-448-8bit", "pg1-q8" }),
    [](const testing::TestParamInfo<std::pair<const char*, const char*>>& info) {
        return "Paligemma_" + std::to_string(info.index);
    });

TEST(PaligemmaLoad, UnusableCheckpointsFailWithAClearError)
{
    struct Case {
        const char* source;
        std::function<void(QJsonObject&)> edit;
        const char* message;
    };
    const std::vector<Case> cases {
        { "dense", [](QJsonObject& c) { test::editText(c, "model_type", "llama"); },
            "unsupported text model type \"llama\"" },
        { "dense", [](QJsonObject& c) { test::editText(c, "hidden_activation", "silu"); },
            "unsupported hidden_activation \"silu\"" },
        { "dense", [](QJsonObject& c) { c.insert("projection_dim", 32); },
            "projection_dim 32 is not the text width 64" },
        // PaliGemma 1 has no sandwich norms, so a gemma2 config over its weights misses one.
        { "pg1-q8", [](QJsonObject& c) { test::editText(c, "model_type", "gemma2"); },
            "missing tensor language_model.model.layers.0.pre_feedforward_layernorm.weight" },
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const QString path
            = test::editedCheckpointCopy(kFixtures + "/" + QLatin1String(c.source), dir.file("model"), c.edit);
        const QString error = test::errorOf([&] {
            ModelConfig config = ModelConfig::load(path);
            PaligemmaModel::create(config, Weights::openDirectory(path, config));
        });
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << error.toStdString();
    }

    // The preprocessor must make the tower's image and token count.
    test::TempDir dir;
    const QString path = dir.file("model");
    QDir().mkpath(path);
    QFile::copy(kFixtures + "/dense/preprocessor_config.json", path + "/preprocessor_config.json");
    EXPECT_NO_THROW(Gemma3PreprocessorConfig::load(path, 32, 16, 3));
    EXPECT_EQ(test::errorOf([&] { Gemma3PreprocessorConfig::load(path, 32, 9, 3); }),
        "preprocessor_config.json gives an image 16 tokens, the model 9");
    EXPECT_EQ(test::errorOf([&] { Gemma3PreprocessorConfig::load(path, 64, 16, 3); }),
        "preprocessor_config.json resizes to 32 x 32, the vision tower reads 64 x 64");
}

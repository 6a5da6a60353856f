// The idefics3 and smolvlm model code against the reference's tensors on the tiny
// checkpoints, stage by stage: image processing, the prompt's image markers, the tower, the
// connector, the Llama decoder and cached decoding.
#include "support/temp_dir.h"
#include "vlm/checkpoint/model_config.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/error_text.h"
#include "vlm/idefics3/idefics3_model.h"
#include "vlm/idefics3/weight_reader.h"
#include "vlm/idefics3_fixture.h"
#include "vlm/reference_fixture.h"
#include "vlm/siglip/bucketed_positions.h"
#include "vlm/siglip/vision_tower.h"
#include "vlm/tokenizer/tokenizer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::vlm;
using test::argmax;
using test::relativeError;

namespace {

struct Checkpoint {
    const char* family; // the fixture folder
    const char* name; // dense or q4
};

QString folder(const Checkpoint& c)
{
    return QStringLiteral(TAVIK_FIXTURES_DIR "/%1").arg(QLatin1String(c.family));
}

QString directory(const Checkpoint& c)
{
    return folder(c) + "/" + QLatin1String(c.name);
}

std::unique_ptr<Idefics3Model> loadModel(const QString& dir)
{
    ModelConfig config = ModelConfig::load(dir);
    return Idefics3Model::create(config, Weights::openDirectory(dir, config));
}

QJsonObject readJson(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(f.readAll()).object();
}

Idefics3ImagePreprocessor preprocessorOf(const Checkpoint& c)
{
    return Idefics3ImagePreprocessor(
        Idefics3PreprocessorConfig::fromJson(readJson(directory(c) + "/preprocessor_config.json")));
}

LMInput fixtureInput(const test::ReferenceTensors& expected)
{
    ProcessedImage image;
    image.pixels = expected.floats("pixel_values");
    image.shape = expected.tensor("pixel_values").shape;
    LMInput input;
    for (int64_t id : expected.ints("input_ids"))
        input.tokens.push_back(int32_t(id));
    input.images.push_back(std::move(image));
    return input;
}

class Idefics3Fixture : public testing::TestWithParam<Checkpoint> { };

} // namespace

TEST_P(Idefics3Fixture, FramesAndPromptMatchTheReference)
{
    const Checkpoint c = GetParam();
    const test::ReferenceTensors expected(folder(c), QLatin1String(c.name));
    const Idefics3ImagePreprocessor pre = preprocessorOf(c);
    const RgbImage photo = test::loadRgbImage(folder(c) + "/image.png");
    const Idefics3ImagePreprocessor::Sizes sizes = pre.sizes(photo.width, photo.height);
    EXPECT_EQ((std::vector<int64_t> { sizes.resizedHeight, sizes.resizedWidth }), expected.ints("resized_hw"));
    EXPECT_EQ((std::vector<int64_t> { sizes.encoderHeight, sizes.encoderWidth }), expected.ints("encoder_hw"));
    EXPECT_EQ((std::vector<int64_t> { sizes.rows, sizes.columns }), expected.ints("grid_rows_cols"));

    const ProcessedImage image = pre.process(photo);
    EXPECT_EQ(image.shape, expected.tensor("pixel_values").shape);
    const std::vector<float> want = expected.floats("pixel_values");
    ASSERT_EQ(image.pixels.size(), want.size());
    double worst = 0;
    for (size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, double(std::fabs(image.pixels[i] - want[i])));
    // Normalised by 0.5, so one step of 1/255 in the image is 2/255 here.
    EXPECT_LE(worst, 3 * 2.0 / 255);

    // The tower's position rows of every (full) frame.
    const std::vector<int64_t> positions = expected.ints("vision_position_ids");
    const int64_t frames = expected.tensor("vision_position_ids").shape[0];
    const int64_t n = int64_t(positions.size()) / frames;
    const int side = int(std::lround(std::sqrt(double(n))));
    const std::vector<int64_t> ids = bucketedPositionIds(side, side, side);
    for (int64_t f = 0; f < frames; ++f)
        EXPECT_EQ(ids, std::vector<int64_t>(positions.begin() + f * n, positions.begin() + (f + 1) * n));

    // The template's prompt with the image's markers and tokens in place.
    const ModelConfig config = ModelConfig::load(directory(c));
    const auto tokenizer = Tokenizer::fromJson(test::tinyIdefics3Tokenizer(directory(c)));
    const Idefics3Processor processor(config.modelType(),
        Idefics3Config::from(config, int(config.visionInt("image_size") / config.visionInt("patch_size"))), {},
        tokenizer);
    const std::vector<int32_t> tokens = processor.promptTokens(QStringLiteral("abc"), sizes.rows, sizes.columns);
    EXPECT_EQ(std::vector<int64_t>(tokens.begin(), tokens.end()), expected.ints("input_ids"));
}

TEST_P(Idefics3Fixture, EveryStageMatchesTheReference)
{
    // The reference's bounds are float32's: the default run keeps this test on the float
    // path too (fast_arithmetic_test.cpp holds the fast one to the float one).
    const test::FloatPath floatPath;
    const Checkpoint c = GetParam();
    const test::ReferenceTensors expected(folder(c), QLatin1String(c.name));
    auto model = loadModel(directory(c));
    const LMInput input = fixtureInput(expected);

    const std::vector<float> wantInv = expected.floats("rope_inv_freq");
    const std::vector<double>& gotInv = model->text().inverseFrequencies();
    ASSERT_EQ(gotInv.size(), wantInv.size());
    for (size_t i = 0; i < gotInv.size(); ++i)
        EXPECT_NEAR(gotInv[i] / wantInv[i], 1.0, 1e-6) << "frequency " << i;

    test::StageErrors errors(expected);
    const std::vector<float> logits = model->runPrompt(input, {}, errors.observer(), true);
    errors.add("prompt_logits", logits.data());
    errors.expectSeenAndBelow({ "vision_patch_embed", "vision_pos_embed", "vision_layer_0", "vision_layer_1",
                                  "vision_post_layernorm", "connector_shuffled", "vision_output", "text_embeds",
                                  "text_layer_0", "text_layer_1", "final_hidden", "prompt_logits" },
        1e-3);

    // Decoding through the cache with the reference's tokens fed back; the logits are the
    // check, the argmax only where the reference's margin is far above float32 noise.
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

INSTANTIATE_TEST_SUITE_P(Checkpoints, Idefics3Fixture,
    testing::Values(Checkpoint { "idefics3-tiny", "dense" }, Checkpoint { "idefics3-tiny", "q4" },
        Checkpoint { "smolvlm-tiny", "dense" }, Checkpoint { "smolvlm-tiny", "q4" }),
    [](const testing::TestParamInfo<Checkpoint>& info) {
        return std::string(info.param.family[0] == 'i' ? "Idefics3" : "SmolVLM") + "_" + info.param.name;
    });

TEST(Idefics3Preprocess, UnsplitImagesAreOneFrame)
{
    // With splitting off, or when the image is one frame after both resizes, there is a
    // single frame and the image text is the global image's alone.
    const Checkpoint c { "idefics3-tiny", "dense" };
    QJsonObject json = readJson(directory(c) + "/preprocessor_config.json");
    const RgbImage square { 16, 16, std::vector<uint8_t>(16 * 16 * 3, 200) };
    const RgbImage wide { 60, 40, std::vector<uint8_t>(60 * 40 * 3, 90) };
    json.insert("size", QJsonObject { { "longest_edge", 16 } });
    const Idefics3ImagePreprocessor small(Idefics3PreprocessorConfig::fromJson(json));
    json.insert("size", QJsonObject { { "longest_edge", 32 } });
    json.insert("do_image_splitting", false);
    const Idefics3ImagePreprocessor unsplit(Idefics3PreprocessorConfig::fromJson(json));
    for (const auto& [pre, image] : { std::pair { &small, &square }, std::pair { &unsplit, &wide } }) {
        const ProcessedImage out = pre->process(*image);
        EXPECT_EQ(out.shape, (std::vector<int64_t> { 1, 3, 16, 16 }));
        EXPECT_EQ(out.gridH, 0);
        EXPECT_EQ(out.gridW, 0);
    }
    // Portrait images follow the same rules with the sides swapped.
    const Idefics3ImagePreprocessor split = preprocessorOf(c);
    const Idefics3ImagePreprocessor::Sizes s = split.sizes(40, 60);
    EXPECT_EQ(
        (std::vector<int> { s.resizedWidth, s.resizedHeight, s.encoderWidth, s.encoderHeight, s.rows, s.columns }),
        (std::vector<int> { 22, 32, 32, 32, 2, 2 }));

    const ModelConfig config = ModelConfig::load(directory(c));
    const Idefics3Processor processor("idefics3", Idefics3Config::from(config, 4), {},
        Tokenizer::fromJson(test::tinyIdefics3Tokenizer(directory(c))));
    EXPECT_EQ(processor.imageText(0, 0),
        "<fake_token_around_image><global-img><image><image><image><image><fake_token_around_image>");
    EXPECT_EQ(processor.imageText(1, 2),
        "<fake_token_around_image><row_1_col_1><image><image><image><image>"
        "<fake_token_around_image><row_1_col_2><image><image><image><image>\n"
        "\n<fake_token_around_image><global-img><image><image><image><image><fake_token_around_image>");
}

TEST(Idefics3Load, UnsupportedCheckpointsFailWithAClearError)
{
    auto edited = [](const test::TempDir& dir, const std::function<void(QJsonObject&)>& edit) {
        const QString source = QStringLiteral(TAVIK_FIXTURES_DIR "/idefics3-tiny/dense");
        const QString out = dir.file("model");
        QDir().mkpath(out);
        for (const QString& name : QDir(source).entryList(QDir::Files))
            QFile::copy(source + "/" + name, out + "/" + name);
        QJsonObject config = readJson(source + "/config.json");
        edit(config);
        QFile::remove(out + "/config.json");
        QFile file(out + "/config.json");
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(config).toJson());
        return out;
    };
    auto editText = [](QJsonObject& config, const char* key, const QJsonValue& value) {
        QJsonObject text = config.value("text_config").toObject();
        text.insert(key, value);
        config.insert("text_config", text);
    };
    const std::vector<std::pair<std::function<void(QJsonObject&)>, const char*>> cases {
        { [&](QJsonObject& c) {
             editText(c, "rope_scaling", QJsonObject { { "rope_type", "yarn" } });
         },
            "unsupported rope type \"yarn\"" },
        { [](QJsonObject& c) { c.insert("scale_factor", 3); }, "scale_factor 3 does not divide the 4 x 4 patches" },
        { [](QJsonObject& c) { c.insert("image_seq_len", 9); }, "image_seq_len 9 is not the 4 tokens a frame gives" },
        { [&](QJsonObject& c) { editText(c, "num_hidden_layers", 3); },
            "missing tensor language_model.model.layers.2.input_layernorm.weight" },
        { [&](QJsonObject& c) { editText(c, "hidden_act", "gelu"); }, "unsupported hidden_act \"gelu\"" },
    };
    for (const auto& [edit, message] : cases) {
        test::TempDir dir;
        const QString path = edited(dir, edit);
        const QString error = test::errorOf([&] { loadModel(path); });
        EXPECT_TRUE(error.contains(QString::fromUtf8(message))) << error.toStdString();
    }
}

// Enough frames for several batches through each layer: every frame still comes out as
// if it had been encoded on its own.
TEST(Idefics3Vision, FramesInBatchesEqualFramesOneByOne)
{
    const QString dir = QStringLiteral(TAVIK_FIXTURES_DIR "/idefics3-tiny/dense");
    const ModelConfig config = ModelConfig::load(dir);
    const SiglipVisionConfig vision = SiglipVisionConfig::from(config);
    SiglipTowerOptions options;
    options.prefix = QStringLiteral("vision_model.");
    options.positionIds = bucketedPositionIds;
    // The reader keeps the mapped weights the tower reads.
    const Idefics3WeightReader weights(Weights::openDirectory(dir, config));
    const SiglipVisionTower tower(vision, weights, options);

    const int64_t frameValues = int64_t(vision.channels) * vision.imageSize * vision.imageSize;
    const int64_t frames = 2 * 3072 / vision.patches() + 3;
    std::vector<float> pixels(size_t(frames * frameValues));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = float(std::sin(double(i) * 0.37));
    const std::vector<float> all = tower.forwardFrames(pixels.data(), frames, {});
    const int64_t frameOut = vision.patches() * vision.hidden;
    ASSERT_EQ(int64_t(all.size()), frames * frameOut);
    for (const int64_t f : { int64_t(0), frames / 2, frames - 1 }) {
        const std::vector<float> one = tower.forward(pixels.data() + f * frameValues, {});
        EXPECT_LT(relativeError(all.data() + f * frameOut, one), 1e-5) << "frame " << f;
    }
}

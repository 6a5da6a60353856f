/*
 * Checks the qwen3_vl model code against the reference's tensors on the tiny checkpoints: image
 * preprocessing into patch rows, the resize rules, each vision and decoder stage of the prompt
 * pass, and eight greedy decoding steps through the cache. Each parameterised run loads the model
 * from one fixture folder and reads that folder's reference tensors through Expected. It feeds the
 * fixed prompt ids, and lets the observer compare each named stage as the model produces it.
 */
#include "model/errors.h"
#include "support/temp_dir.h"
#include "vlm/checkpoint/model_config.h"
#include "vlm/checkpoint/safetensors.h"
#include "vlm/checkpoint/weights.h"
#include "vlm/checkpoint_writer.h"
#include "vlm/qwen3vl/qwen3vl_model.h"
#include "vlm/reference_fixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>

using namespace tavik;
using namespace tavik::vlm;
using test::argmax;
using test::relativeError;

namespace {

const QString kFixtures = QStringLiteral(TAVIK_FIXTURES_DIR "/qwen3vl-tiny");
// The image placeholder 292 appears once here; the input built from it must equal the reference's
// input_ids.
const std::vector<int32_t> kPromptIds { 281, 10, 20, 289, 292, 290, 30, 40, 50, 282, 281, 60 };

// What the reference computed for one checkpoint of the fixture.
struct Expected : test::ReferenceTensors {
    explicit Expected(const QString& name)
        : ReferenceTensors(kFixtures, name)
    {
    }
};

std::unique_ptr<Qwen3VLModel> loadModel(const QString& directory)
{
    ModelConfig config = ModelConfig::load(directory);
    return Qwen3VLModel::create(config, Weights::openDirectory(directory, config));
}

// The parameter is the checkpoint folder under the fixtures.
class Qwen3VLFixture : public testing::TestWithParam<const char*> { };

} // namespace

TEST(Qwen3VLPreprocess, PatchRowsMatchTheReference)
{
    const Expected expected("dense");
    QFile file(kFixtures + "/dense/preprocessor_config.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const ImagePreprocessor pre(PreprocessorConfig::fromJson(QJsonDocument::fromJson(file.readAll()).object()));
    const ProcessedImage out = pre.process(test::loadRgbImage(kFixtures + "/image.png"), 1024, 1024);

    const std::vector<int64_t> hw = expected.ints("resized_hw");
    // Each grid cell is a 16-pixel patch, so the grid times 16 must equal the reference's resized
    // size.
    EXPECT_EQ(out.gridH * 16, hw[0]);
    EXPECT_EQ(out.gridW * 16, hw[1]);
    EXPECT_EQ((std::vector<int64_t> { out.gridT, out.gridH, out.gridW }), expected.ints("grid_thw"));
    const std::vector<float> want = expected.floats("pixel_rows");
    ASSERT_EQ(out.pixels.size(), want.size());
    double worst = 0;
    for (size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, double(std::fabs(out.pixels[i] - want[i])));
    // Normalised by 0.5, so one step of 1/255 in the image is 2/255 here.
    EXPECT_LE(worst, 3 * 2.0 / 255);
}

TEST(Qwen3VLPreprocess, SizesFollowTheBoxAndThePixelLimits)
{
    struct Case {
        int h, w, boxW, boxH;
        int64_t minPixels, maxPixels;
        std::pair<int, int> want;
    };
    // Box fitting comes first, then smartResize to multiples of 32 within the pixel limits. 3000 ×
    // 4000 is scaled into the 1024 box as 768 × 1024. 100 × 150 rounds to 96 × 160. 20 × 30 grows
    // to 224 × 320, whose 71680 pixels clear the 65536 minimum. With a 0 × 0 box, 2000 × 2000
    // comes out at 1024 × 1024, exactly the 1048576 pixel cap.
    for (const Case& c : { Case { 3000, 4000, 1024, 1024, 65536, 16777216, { 768, 1024 } },
             Case { 1024, 1024, 1024, 1024, 65536, 16777216, { 1024, 1024 } },
             Case { 100, 150, 1024, 1024, 1024, 36864, { 96, 160 } },
             Case { 20, 30, 1024, 1024, 65536, 16777216, { 224, 320 } },
             Case { 2000, 2000, 0, 0, 65536, 1048576, { 1024, 1024 } } }) {
        const auto [fh, fw] = ImagePreprocessor::fitWithin(c.h, c.w, c.boxW, c.boxH);
        EXPECT_EQ(ImagePreprocessor::smartResize(fh, fw, 32, c.minPixels, c.maxPixels), c.want) << c.h << " x " << c.w;
    }
}

TEST_P(Qwen3VLFixture, EveryStageMatchesTheReference)
{
    // The reference's bounds are float32's: the default run keeps this test on the float
    // path too (fast_arithmetic_test.cpp holds the fast one to the float one).
    const test::FloatPath floatPath;
    const std::string name = GetParam();
    const Expected expected(QString::fromLatin1(name));
    auto model = loadModel(kFixtures + "/" + QString::fromLatin1(name));
    const LMInput input = test::qwenFixtureInput(expected, kPromptIds);
    const std::vector<int64_t> ids = expected.ints("input_ids");
    EXPECT_EQ(std::vector<int64_t>(input.tokens.begin(), input.tokens.end()), ids);

    // Only the check matters here; unlike the decoder check by layer, this test does not reuse the
    // positions.
    test::checkedPositions(expected, input);

    test::StageErrors errors(expected);
    const std::vector<float> logits = model->runPrompt(input, {}, errors.observer(), true);
    errors.add("prompt_logits", logits.data());
    errors.expectSeenAndBelow(
        { "vision_patch_embed", "vision_pos_embed", "vision_block_3", "vision_output", "deepstack_0", "deepstack_2",
            "text_embeds", "text_layer_0", "text_layer_3", "final_hidden", "prompt_logits" },
        1e-3);

    // Greedy decoding through the cache; every step's margin is far above float32 noise.
    const int64_t vocab = model->text().vocab();
    const std::vector<float> steps = expected.floats("step_logits");
    // The first step compares the prompt's last row, the logits for the first generated token.
    std::vector<float> last(logits.end() - vocab, logits.end());
    std::vector<int64_t> generated;
    for (size_t step = 0; step < 8; ++step) {
        const std::vector<float> want(steps.begin() + long(step * vocab), steps.begin() + long((step + 1) * vocab));
        EXPECT_LT(relativeError(last.data(), want), 1e-3) << "step " << step;
        // Each step feeds back the model's own argmax, so the ids must match the reference's
        // generated_ids exactly.
        const int32_t token = argmax(last.data(), vocab);
        generated.push_back(token);
        last = model->next(token);
    }
    EXPECT_EQ(generated, expected.ints("generated_ids"));
}

INSTANTIATE_TEST_SUITE_P(Checkpoints, Qwen3VLFixture, testing::Values("dense", "q8"));
